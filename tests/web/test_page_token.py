"""The page of a server that has a token: everything but the page's own
files needs it, so the page asks for it before it can list the devices, or
takes it from the address it was opened at, and then lists them and sends
changes with it."""

from __future__ import annotations

from lab import Client, Server
from page_view import LIVE_SECONDS, button, listed, table, wait
from selenium.webdriver import Chrome
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

TOKEN = "lab-token-0123456789abcdef"
A = 2600001
FLEET = {"devices": [{"serial_number": A, "name": "Guarded"}]}


def set_nickname(page: Chrome, nickname: str) -> None:
    button(page, f"Edit the nickname of {A}").click()
    field = page.find_element(By.ID, "nickname-input")
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys(nickname, Keys.ENTER)


def closed(page: Chrome, dialog: str) -> bool:
    return not page.find_element(By.ID, dialog).get_attribute("open")


def open_afresh(page: Chrome, address: str) -> None:
    """A new page holding no token, not a move within this one."""
    page.execute_script("sessionStorage.clear()")
    page.get("about:blank")
    page.get(address)


def asked_for_the_token(page: Chrome) -> None:
    wait(page, LIVE_SECONDS * 5, lambda: page.find_element(By.ID, "token-dialog").get_attribute("open"),
         "the token asked for")


def test_the_page_asks_for_the_token_before_it_lists_the_devices(page: Chrome, server: Server,
                                                                  client: Client) -> None:
    # Opened without a token, and with a wrong one in the address.
    for case, address in (("none", server.url), ("wrong", f"{server.url}#token=not-the-token-at-all")):
        open_afresh(page, address)
        asked_for_the_token(page)
        assert table(page) == [], case
        assert page.switch_to.active_element == page.find_element(By.ID, "token-input"), case
        page.find_element(By.ID, "token-input").send_keys(TOKEN, Keys.ENTER)
        listed(page, 1)
        # The token given goes with the changes too: none asks again.
        set_nickname(page, f"asked, {case}")
        wait(page, LIVE_SECONDS, lambda: closed(page, "nickname-dialog"), "the change sent")
        assert closed(page, "token-dialog"), case
        assert client.json(A, "device", "get-nickname", str(A))["nickname"] == f"asked, {case}"


def test_a_question_cancelled_waits_for_a_token_in_the_address(page: Chrome, server: Server) -> None:
    open_afresh(page, server.url)
    asked_for_the_token(page)
    page.find_element(By.CSS_SELECTOR, "#token-dialog button.cancel").click()
    wait(page, LIVE_SECONDS, lambda: "token" in page.find_element(By.ID, "connection").text,
         "the page telling it needs the token")
    assert closed(page, "token-dialog") and table(page) == []
    page.get(f"{server.url}#token={TOKEN}")
    listed(page, 1)
    assert closed(page, "token-dialog")


def test_a_token_in_the_address_is_taken_and_hidden(page: Chrome, server: Server, client: Client) -> None:
    open_afresh(page, f"{server.url}#token={TOKEN}")
    listed(page, 1)
    assert page.execute_script("return location.hash") == ""
    set_nickname(page, "from the address")
    wait(page, LIVE_SECONDS, lambda: closed(page, "nickname-dialog"), "the change sent")
    assert closed(page, "token-dialog")
    assert client.json(A, "device", "get-nickname", str(A))["nickname"] == "from the address"

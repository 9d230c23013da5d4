"""The page of a server whose changes need a token: the page asks for it
when the server refuses a change, or takes it from the address it was
opened at, and the change then reaches the device."""

from __future__ import annotations

from lab import Client, Server
from page_view import LIVE_SECONDS, button, listed, wait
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


def test_a_refused_change_asks_for_the_token_and_is_sent_again_with_it(page: Chrome, client: Client) -> None:
    listed(page, 1)
    set_nickname(page, "asked")
    wait(page, LIVE_SECONDS, lambda: page.find_element(By.ID, "token-dialog").get_attribute("open"),
         "the token asked for")
    assert page.switch_to.active_element == page.find_element(By.ID, "token-input")
    page.find_element(By.ID, "token-input").send_keys(TOKEN, Keys.ENTER)
    wait(page, LIVE_SECONDS, lambda: closed(page, "token-dialog") and closed(page, "nickname-dialog"),
         "the change sent with the token")
    assert client.json(A, "device", "get-nickname", str(A))["nickname"] == "asked"


def test_a_token_in_the_address_is_taken_and_hidden(page: Chrome, server: Server, client: Client) -> None:
    page.execute_script("sessionStorage.clear()")
    # A new page, not a move within this one.
    page.get("about:blank")
    page.get(f"{server.url}#token={TOKEN}")
    listed(page, 1)
    assert page.execute_script("return location.hash") == ""
    set_nickname(page, "from the address")
    wait(page, LIVE_SECONDS, lambda: closed(page, "nickname-dialog"), "the change sent")
    assert closed(page, "token-dialog")
    assert client.json(A, "device", "get-nickname", str(A))["nickname"] == "from the address"

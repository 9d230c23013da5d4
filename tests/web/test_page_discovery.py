"""The page of a server that finds the devices by their announcements: a
device that leaves (its goodbye) goes from the page, and comes back when it
returns, without reloading."""

from __future__ import annotations

from lab import Simulator
from selenium.webdriver import Chrome
from selenium.webdriver.common.by import By
from page_view import LIVE_SECONDS, listed, table, wait

BROWSE = True
A, B = 2500001, 2500002
FLEET = {"devices": [{"serial_number": A, "name": "Left"}, {"serial_number": B, "name": "Stays"}]}


def serials(page: Chrome) -> list[str]:
    return [row["serial"] for row in table(page)]


def test_a_device_that_leaves_goes_from_the_page_and_comes_back(page: Chrome, simulator: Simulator) -> None:
    listed(page, len(FLEET["devices"]))
    page.execute_script("window.sameDocument = true")
    simulator.control(f"leave {A}")
    wait(page, LIVE_SECONDS, lambda: serials(page) == [f"{B:07}"], "the device gone")
    assert page.find_element(By.ID, "device-count").text == "1 device"
    simulator.control(f"return {A}")
    # Found again by its next announcement, then opened.
    wait(page, LIVE_SECONDS * 3, lambda: serials(page) == [f"{A:07}", f"{B:07}"], "the device back")
    assert page.execute_script("return window.sameDocument") is True
    log = page.find_element(By.ID, "event-log").text
    assert f"{A:07} left" in log and f"{A:07} appeared at" in log

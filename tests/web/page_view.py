"""What the page shows, read in the browser, and waits for it to change."""

from __future__ import annotations

from collections.abc import Callable

from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver import Chrome
from selenium.webdriver.common.by import By
from selenium.webdriver.remote.webelement import WebElement
from selenium.webdriver.support.wait import WebDriverWait

# A change made in the lab shows on the page within this time.
LIVE_SECONDS = 2

# The table as the page shows it: one entry per row, in page order.
TABLE = """
return [...document.querySelectorAll("#devices tbody tr")].map((row) => {
  const cell = (name) => row.querySelector(`[data-field="${name}"]`);
  const nickname = cell("nickname").querySelector(".nickname");
  return {
    serial: cell("serial").firstChild.textContent,
    reachable: !row.classList.contains("unreachable"),
    ean: cell("ean").textContent,
    name: cell("name").textContent,
    nickname: nickname.classList.contains("nickname-empty") ? "" : nickname.textContent,
    firmware: cell("firmware").textContent,
    interfaces: [...row.querySelectorAll("[data-interface]")].map((item) => ({
      link: item.querySelector("[data-link]").dataset.link,
      mark: item.querySelector("[data-link]").textContent,
      detail: item.querySelector(".link-detail").textContent,
    })),
  };
});
"""


def table(page: Chrome) -> list[dict]:
    return page.execute_script(TABLE)


def row_of(page: Chrome, serial_number: int) -> dict:
    return next(row for row in table(page) if row["serial"] == f"{serial_number:07}")


def wait(page: Chrome, seconds: float, condition: Callable[[], object], what: str) -> None:
    WebDriverWait(page, seconds, poll_frequency=0.05, ignored_exceptions=(StaleElementReferenceException,)).until(
        lambda _: condition(), f"{what} within {seconds} s"
    )


def button(page: Chrome, label: str) -> WebElement:
    return page.find_element(By.CSS_SELECTOR, f'button[aria-label="{label}"]')


def listed(page: Chrome, count: int) -> None:
    """Waits for the page to list `count` devices (the server's first poll
    of each)."""
    wait(page, LIVE_SECONDS * 5, lambda: len(table(page)) == count, f"{count} devices listed")

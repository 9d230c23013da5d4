"""The page of `ov_client serve` in headless Chromium, against simulated
devices: what it lists, what it shows live, what a user changes through it
(read back from the devices with ov_client), firmware updates, keyboard use
and a phone-sized window."""

from __future__ import annotations

import time

import page_view
from conftest import PHONE, artifacts, viewport
from lab import Client, Server, Simulator
from page_view import LIVE_SECONDS, button, row_of, table, wait
from selenium.webdriver import Chrome
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

A, B, C = 2400001, 2400002, 2400003
# Texts a browser would take for markup if the page let it.
NAME_A = "Bench <A&B>"
NICKNAME_A = "rack <i>1</i>"
INJECTING = '<img src=x onerror="window.injected=1">'
FLEET = {
    "defaults": {
        "ean": "4012345678901",
        "firmware_version": "1.4.2",
        "firmware_output": "fw-{serial}.bin",
        # Flash takes its time, so that progress is seen between 0 and 100%.
        "chunk_latency_ms": 25,
        "interfaces": [{}, {"link_state": 0}],
    },
    "devices": [
        {"serial_number": A, "name": NAME_A, "nickname": NICKNAME_A},
        {"serial_number": B, "name": "Bench B"},
        {"serial_number": C, "name": "Bench C", "nickname": "rack 3", "firmware_version": "1.5.0"},
    ],
}
UPDATE_SECONDS = 40


def listed(page: Chrome) -> None:
    page_view.listed(page, len(FLEET["devices"]))


def test_lists_every_device_with_its_texts_as_text(page: Chrome, server: Server) -> None:
    listed(page)
    up = {"link": "up", "mark": "▲ up", "detail": "100Mbit Full Duplex · Leader"}
    down = {"link": "down", "mark": "▼ down", "detail": ""}
    expected = [
        {"serial": "2400001", "name": NAME_A, "nickname": NICKNAME_A, "firmware": "1.4.2"},
        {"serial": "2400002", "name": "Bench B", "nickname": "", "firmware": "1.4.2"},
        {"serial": "2400003", "name": "Bench C", "nickname": "rack 3", "firmware": "1.5.0"},
    ]
    for entry in expected:
        entry |= {"ean": "40-12345-67890-1", "reachable": True, "interfaces": [up, down]}
    assert table(page) == expected
    # Device texts are shown, never taken for markup.
    assert page.find_elements(By.CSS_SELECTOR, "#devices tbody a\\&b, #devices tbody i") == []
    # Nothing is loaded from anywhere but the server, and nothing failed.
    origin = server.url.rstrip("/")
    loaded = page.execute_script("return performance.getEntriesByType('resource').map((e) => e.name)")
    assert loaded and all(url.startswith(origin + "/") for url in loaded), loaded
    assert [entry for entry in page.get_log("browser") if entry["level"] == "SEVERE"] == []


# A device that stops answering is known to after the server's poll of it
# times out (1 s).
SILENT_SECONDS = 5
# Each change in the simulator, how its row shows it and how soon; in order,
# as each starts from the state the one before left.
LIVE_CASES = [
    (f"link {A} 1 up", A, LIVE_SECONDS, lambda row: row["interfaces"][1]["link"] == "up"),
    (f"link {A} 0 down", A, LIVE_SECONDS,
     lambda row: row["interfaces"][0] == {"link": "down", "mark": "▼ down", "detail": ""}),
    (f"link {A} 0 up", A, LIVE_SECONDS, lambda row: row["interfaces"][0]["link"] == "up"),
    (f"speed {A} 0 1000", A, LIVE_SECONDS,
     lambda row: row["interfaces"][0]["detail"] == "1000Mbit Full Duplex · Leader"),
    (f"role {A} 0 follower", A, LIVE_SECONDS,
     lambda row: row["interfaces"][0]["detail"] == "1000Mbit Full Duplex · Follower"),
    (f"nickname {C} {INJECTING}", C, LIVE_SECONDS, lambda row: row["nickname"] == INJECTING),
    (f"nickname {C} rack 3", C, LIVE_SECONDS, lambda row: row["nickname"] == "rack 3"),
    (f"firmware {C} 2.0.0", C, LIVE_SECONDS, lambda row: row["firmware"] == "2.0.0"),
    (f"silent {C}", C, SILENT_SECONDS, lambda row: not row["reachable"]),
    (f"answer {C}", C, LIVE_SECONDS, lambda row: row["reachable"]),
]


def test_changes_in_the_lab_show_without_reloading(page: Chrome, simulator: Simulator) -> None:
    listed(page)
    page.execute_script("window.sameDocument = true")
    for control, serial_number, seconds, shows in LIVE_CASES:
        started = time.monotonic()
        simulator.control(control)
        wait(page, seconds, lambda: shows(row_of(page, serial_number)), control)
        print(f"{control}: {time.monotonic() - started:.2f} s")
    assert page.execute_script("return window.sameDocument") is True
    # The nickname was shown, never run.
    assert page.execute_script("return window.injected") is None
    log = page.find_element(By.ID, "event-log").text
    assert f"{A:07} if0 link down (was up, 100Mbit Full Duplex, Leader)" in log


def active(page: Chrome) -> str:
    return page.execute_script(
        "const e = document.activeElement; return e.getAttribute('aria-label') || e.id || e.tagName"
    )


def test_keyboard_reaches_each_control_in_order_and_keeps_focus_through_updates(
    page: Chrome, simulator: Simulator
) -> None:
    listed(page)
    expected = [
        "Select every device",
        f"Select device {A}",
        f"Configure interface 0 of {A}",
        f"Configure interface 1 of {A}",
        f"Edit the nickname of {A}",
        f"Identify {A}",
        f"Select device {B}",
    ]
    reached = []
    for _ in expected:
        ActionChains(page).send_keys(Keys.TAB).perform()
        reached.append(active(page))
    assert reached == expected
    # The row is drawn again by a live change; the focus stays where it was.
    ActionChains(page).key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(Keys.SHIFT).perform()
    assert active(page) == f"Identify {A}"
    link = "down" if row_of(page, A)["interfaces"][1]["link"] == "up" else "up"
    simulator.control(f"link {A} 1 {link}")
    wait(page, LIVE_SECONDS, lambda: row_of(page, A)["interfaces"][1]["link"] == link, "the link change")
    assert active(page) == f"Identify {A}"
    ActionChains(page).send_keys(Keys.ENTER).perform()
    wait(page, LIVE_SECONDS, lambda: f"{A:07} identifying" in page.find_element(By.ID, "event-log").text,
         "the identify request's answer")


def test_nickname_set_on_the_page_is_read_back_from_the_device(page: Chrome, client: Client) -> None:
    listed(page)
    nickname = "bench ü 2"
    button(page, f"Edit the nickname of {B}").click()
    field = page.find_element(By.ID, "nickname-input")
    assert page.switch_to.active_element == field
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys(nickname, Keys.ENTER)
    wait(page, LIVE_SECONDS, lambda: not page.find_element(By.ID, "nickname-dialog").get_attribute("open"),
         "the dialog closed")
    assert client.json(B, "device", "get-nickname", str(B))["nickname"] == nickname
    wait(page, LIVE_SECONDS, lambda: row_of(page, B)["nickname"] == nickname, "the new nickname in the row")


def test_configuration_set_on_the_page_is_read_back_from_the_device(page: Chrome, client: Client) -> None:
    listed(page)
    button(page, f"Configure interface 0 of {B}").click()
    save = page.find_element(By.ID, "config-save")
    wait(page, LIVE_SECONDS, save.is_enabled, "the configuration read")
    wanted = {"config-speed-10-full", "config-role-follower", "config-aneg"}
    boxes = page.find_elements(By.CSS_SELECTOR, "#config-form input[type=checkbox]")
    # As the device had it: 100 Mbit full duplex, leader, no auto-negotiation.
    assert {box.get_attribute("id") for box in boxes if box.is_selected()} == {
        "config-speed-100-full", "config-role-leader"
    }
    for box in boxes:
        if box.is_selected() != (box.get_attribute("id") in wanted):
            box.click()
    save.click()
    wait(page, LIVE_SECONDS, lambda: not page.find_element(By.ID, "config-dialog").get_attribute("open"),
         "the dialog closed")
    config = client.json(B, "interface", "get-eth-config", str(B), "0")
    assert (config["speeds"], config["roles"], config["aneg"]) == (
        [{"speed_mbps": 10, "duplex": "full", "speed_text": "10Mbit Full Duplex"}], ["follower"], True
    )


# Every value each progress bar took, and every error told, as the page drew
# them.
RECORD_PROGRESS = """
window.progressSeen = {};
window.errorsSeen = [];
new MutationObserver(() => {
  window.errorsSeen.push(document.getElementById("firmware-error").textContent);
}).observe(document.getElementById("firmware-error"), { childList: true, subtree: true, characterData: true });
new MutationObserver(() => {
  for (const item of document.querySelectorAll("#firmware-progress li")) {
    const seen = (window.progressSeen[item.dataset.serial] ??= []);
    const value = Number(item.querySelector("progress").value);
    if (seen[seen.length - 1] !== value) seen.push(value);
  }
}).observe(document.getElementById("firmware-progress"), { childList: true, subtree: true, attributes: true });
"""


def test_firmware_update_of_two_devices_reaches_100_percent_on_both(
    page: Chrome, simulator: Simulator, tmp_path
) -> None:
    listed(page)
    image = bytes(range(256)) * 160  # 40 chunks of 1024 bytes
    path = tmp_path / "image.bin"
    path.write_bytes(image)
    start = page.find_element(By.ID, "firmware-start")
    assert not start.is_enabled()
    for serial_number in (B, C):
        page.find_element(By.CSS_SELECTOR, f'input[aria-label="Select device {serial_number}"]').click()
    page.find_element(By.ID, "firmware-file").send_keys(str(path))
    assert start.is_enabled()
    page.execute_script(RECORD_PROGRESS)
    start.click()
    # A second update of a device while its first runs is refused, and said
    # so; the first goes on.
    wait(page, LIVE_SECONDS,
         lambda: start.is_enabled() and page.find_elements(By.CSS_SELECTOR, '#firmware-progress [data-state="sending"]'),
         "the update under way")
    start.click()
    refused = f"The update did not start: A firmware update of device {B} is already running"
    wait(page, LIVE_SECONDS, lambda: refused in page.execute_script("return window.errorsSeen"),
         "the second update refused")
    summary = page.find_element(By.ID, "firmware-summary")
    wait(page, UPDATE_SECONDS, lambda: summary.text.startswith("Update finished"), "the update's end")
    assert summary.text == "Update finished: 2 of 2 devices updated, 0 failed"
    # Once the update ended, the refusal is no longer news.
    assert page.find_element(By.ID, "firmware-error").text == ""
    bars = {
        int(item.get_attribute("data-serial")): (
            item.get_attribute("data-state"), item.find_element(By.TAG_NAME, "progress").get_attribute("value")
        )
        for item in page.find_elements(By.CSS_SELECTOR, "#firmware-progress li")
    }
    assert bars == {B: ("done", "100"), C: ("done", "100")}
    seen = page.execute_script("return window.progressSeen")
    for serial_number in (B, C):
        values = seen[str(serial_number)]
        assert values == sorted(values) and values[-1] == 100, values
        assert any(0 < value < 100 for value in values), values
        assert simulator.received(serial_number) == image
    page.save_screenshot(str(artifacts() / "watching-a-lab.png"))


def test_phone_sized_window_shows_every_device_without_sideways_scrolling(page: Chrome) -> None:
    viewport(page, PHONE)
    listed(page)
    width = page.execute_script("return document.documentElement.clientWidth")
    wide = page.execute_script(
        "return [...document.querySelectorAll('main *')].filter((e) => e.getBoundingClientRect().right > arguments[0])"
        ".filter((e) => !e.closest('thead')).map((e) => e.outerHTML.slice(0, 80))", width
    )
    assert page.execute_script("return document.documentElement.scrollWidth") <= width, wide
    # Every control lies inside the window.
    rights = page.execute_script(
        "return [...document.querySelectorAll('button, input')].filter((e) => e.offsetParent)"
        ".map((e) => e.getBoundingClientRect().right)"
    )
    assert rights and max(rights) <= width
    page.save_screenshot(str(artifacts() / "phone.png"))


// The device page: the device list from the API, kept current by the event
// stream, and the changes a user makes (nickname, interface configuration,
// identify, firmware update). Every text a device sent reaches the page as a
// text node, never as markup, and every request goes to this server only.
"use strict";

const API = "/api/v1";
const LOG_LIMIT = 300;
const SPEEDS = [
  [10, "full"], [10, "half"], [100, "full"], [100, "half"], [1000, "full"], [1000, "half"],
];
const ROLES = [
  ["leader", "Leader"], ["leader_preferred", "Leader Preferred"],
  ["follower", "Follower"], ["follower_preferred", "Follower Preferred"],
];
const ROLE_TEXT = new Map(ROLES);
// Event names the server gives its events; any unnamed event is read too.
const WATCH_EVENTS = [
  "appeared", "left", "unreachable", "back", "link", "speed", "role", "nickname", "firmware_version",
];
const FIRMWARE_EVENT = "firmware";
// The first event of every stream: the whole device list, which the changes
// after it start from.
const LIST_EVENT = "devices";

const state = {
  devices: new Map(),   // key(device) -> the device's current view
  selected: new Set(),  // keys of the selected devices
  updates: new Map(),   // "update/serial" -> that device's progress in an update
  token: null,
  source: null,         // the event stream of the moment
  asking: null,         // the token question open now, which every refused request shares
};

const $ = (id) => document.getElementById(id);

// An element with attributes and children; strings become text nodes.
function el(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (value === undefined || value === null || value === false) continue;
    if (name === "className") node.className = value;
    else if (name.startsWith("on")) node.addEventListener(name.slice(2), value);
    else node.setAttribute(name, value === true ? "" : String(value));
  }
  for (const child of children.flat()) {
    if (child !== undefined && child !== null) node.append(child);
  }
  return node;
}

// ---------------------------------------------------------------- words

const key = (d) => `${d.ean}/${d.serial_number}`;
const serialText = (d) => d.serial_number_text ?? String(d.serial_number).padStart(7, "0");
const eanText = (d) => d.ean_text ?? d.ean ?? "";
const speedText = (mbps, duplex) => `${mbps}Mbit ${duplex === "half" ? "Half" : "Full"} Duplex`;
const roleText = (role) => ROLE_TEXT.get(role) ?? String(role);

function linkText(link) {
  if (link.link !== "up") return "down";
  const parts = ["up"];
  if (link.speed_mbps != null) parts.push(link.speed_text ?? speedText(link.speed_mbps, link.duplex));
  if (link.role != null) parts.push(link.role_text ?? roleText(link.role));
  return parts.join(", ");
}

function compareDevices(a, b) {
  const ean = String(a.ean).localeCompare(String(b.ean));
  return ean !== 0 ? ean : a.serial_number - b.serial_number;
}

// ---------------------------------------------------------------- requests

class RequestFailed extends Error {
  constructor(message, kind, status) {
    super(message);
    this.kind = kind;
    this.status = status;
  }
}

// One request to this server; a failure is thrown with the server's error
// object's message. A request refused for want of a token asks the user for
// it and is sent again with it; cancelling the question fails the request.
async function request(method, path, body, contentType = "application/json") {
  const headers = {};
  let payload = body;
  if (body !== undefined) {
    headers["Content-Type"] = contentType;
    if (contentType === "application/json") payload = JSON.stringify(body);
  }
  if (state.token) headers.Authorization = `Bearer ${state.token}`;
  const response = await fetch(path, {
    method, headers, body: payload, credentials: "same-origin", cache: "no-store", redirect: "error",
  });
  const text = await response.text();
  let document = null;
  try {
    document = text ? JSON.parse(text) : null;
  } catch {
    document = null;
  }
  if (response.status === 401 && (await askToken())) return request(method, path, body, contentType);
  if (!response.ok) {
    const error = document && document.error;
    throw new RequestFailed(error?.message ?? `The server answered ${response.status}`, error?.kind, response.status);
  }
  return document;
}

const devicePath = (d) => `${API}/devices/${encodeURIComponent(d.serial_number)}`;

// Reads and changes refused together (the stream's check and a change, say)
// share one question. A token given connects a stream the server refused.
function askToken() {
  if (state.asking) return state.asking;
  const dialog = $("token-dialog");
  $("token-input").value = "";
  state.asking = new Promise((resolve) => {
    dialog.addEventListener("close", () => {
      state.asking = null;
      const token = $("token-input").value.trim();
      if (dialog.returnValue === "save" && token) {
        state.token = token;
        sessionStorage.setItem("ov-token", token);
        if (state.source?.readyState === EventSource.CLOSED) connect();
        resolve(true);
      } else {
        resolve(false);
      }
    }, { once: true });
    dialog.returnValue = "";
    dialog.showModal();
  });
  return state.asking;
}

// ---------------------------------------------------------------- device table

function interfaceItem(device, link, index) {
  const up = link.link === "up";
  const detail = [];
  if (up && link.speed_mbps != null) detail.push(link.speed_text ?? speedText(link.speed_mbps, link.duplex));
  if (up && link.role != null) detail.push(link.role_text ?? roleText(link.role));
  const number = link.index ?? index;
  return el("li", { "data-interface": number },
    el("span", { className: "mono" }, `if${number}`),
    el("span", { className: `link ${up ? "up" : "down"}`, "data-link": up ? "up" : "down" }, up ? "▲ up" : "▼ down"),
    el("span", { className: "link-detail" }, detail.join(" · ")),
    el("button", {
      type: "button",
      "data-focus": `config-${number}`,
      "aria-label": `Configure interface ${number} of ${serialText(device)}`,
      onclick: () => openConfig(device, number),
    }, "Configure"));
}

function deviceRow(device) {
  const k = key(device);
  const serial = serialText(device);
  const nickname = device.nickname
    ? el("span", { className: "nickname" }, device.nickname)
    : el("span", { className: "nickname nickname-empty" }, "none");
  const links = (device.interfaces ?? []).map((link, index) => interfaceItem(device, link, index));
  const unreachable = device.reachable === false;
  return el("tr", { "data-key": k, "data-serial": device.serial_number, className: unreachable ? "unreachable" : "" },
    el("td", { "data-label": "Select" },
      el("input", {
        type: "checkbox", "data-focus": "select", "aria-label": `Select device ${serial}`,
        checked: state.selected.has(k),
        onchange: (event) => select(k, event.target.checked),
      })),
    el("th", { scope: "row", className: "mono", "data-label": "Serial", "data-field": "serial" }, serial,
      unreachable ? el("span", { className: "device-state" }, "unreachable") : null,
      unreachable && device.error?.message ? el("span", { className: "device-error" }, device.error.message) : null),
    el("td", { className: "mono", "data-label": "EAN", "data-field": "ean" }, eanText(device)),
    el("td", { "data-label": "Name", "data-field": "name" }, device.name ?? ""),
    el("td", { "data-label": "Nickname", "data-field": "nickname" }, nickname),
    el("td", { "data-label": "Firmware", "data-field": "firmware" }, device.firmware_version ?? ""),
    el("td", { "data-label": "Interfaces", "data-field": "interfaces" },
      links.length ? el("ul", { className: "links" }, links) : "none"),
    el("td", { "data-label": "Actions" },
      el("div", { className: "actions" },
        el("button", {
          type: "button", "data-focus": "nickname", "aria-label": `Edit the nickname of ${serial}`,
          onclick: () => openNickname(device),
        }, "Nickname…"),
        el("button", {
          type: "button", "data-focus": "identify", "aria-label": `Identify ${serial}`,
          onclick: () => identify(device),
        }, "Identify"))));
}

// Replaces a device's row in place, keeping keyboard focus on the same
// control, so a live update never throws the user out of the table.
function showDevice(device, flash) {
  const body = $("devices").tBodies[0];
  const k = key(device);
  const old = body.querySelector(`tr[data-key="${CSS.escape(k)}"]`);
  const row = deviceRow(device);
  let focus = null;
  if (old) {
    if (old.contains(document.activeElement)) focus = document.activeElement.getAttribute("data-focus");
    old.replaceWith(row);
  } else {
    const next = [...body.rows].find((r) => compareDevices(state.devices.get(r.dataset.key), device) > 0);
    body.insertBefore(row, next ?? null);
  }
  if (focus) row.querySelector(`[data-focus="${CSS.escape(focus)}"]`)?.focus();
  if (flash) row.classList.add("flash");
  showCount();
}

function hideDevice(k) {
  const row = $("devices").tBodies[0].querySelector(`tr[data-key="${CSS.escape(k)}"]`);
  if (row) {
    const focused = row.contains(document.activeElement);
    row.remove();
    if (focused) $("select-all").focus();
  }
  state.selected.delete(k);
  showCount();
  showSelection();
}

function showCount() {
  const count = state.devices.size;
  $("device-count").textContent = count === 1 ? "1 device" : `${count} devices`;
  $("no-devices").hidden = count !== 0;
}

function showAll(devices) {
  state.devices.clear();
  $("devices").tBodies[0].replaceChildren();
  for (const device of [...devices].sort(compareDevices)) {
    state.devices.set(key(device), device);
    showDevice(device, false);
  }
  for (const k of [...state.selected]) if (!state.devices.has(k)) state.selected.delete(k);
  showCount();
  showSelection();
}

// ---------------------------------------------------------------- selection

function select(k, on) {
  if (on) state.selected.add(k);
  else state.selected.delete(k);
  showSelection();
}

function showSelection() {
  const all = $("select-all");
  const count = state.selected.size;
  all.checked = count > 0 && count === state.devices.size;
  all.indeterminate = count > 0 && count < state.devices.size;
  const file = $("firmware-file").files.length > 0;
  $("firmware-start").disabled = count === 0 || !file;
  $("firmware-selection").textContent = count === 0
    ? "Select devices in the list first."
    : `${count} ${count === 1 ? "device" : "devices"} selected.`;
}

function selectAll(on) {
  state.selected.clear();
  if (on) for (const k of state.devices.keys()) state.selected.add(k);
  for (const box of $("devices").tBodies[0].querySelectorAll('input[data-focus="select"]')) box.checked = on;
  showSelection();
}

// ---------------------------------------------------------------- event log

function log(text, time) {
  const list = $("event-log");
  const when = time ? new Date(time) : new Date();
  // Whole seconds in UTC, as the server's events give them.
  const stamp = Number.isNaN(when.getTime()) ? String(time) : `${when.toISOString().slice(0, 19)}Z`;
  list.prepend(el("li", {}, el("time", { datetime: stamp }, stamp), text));
  while (list.children.length > LOG_LIMIT) list.lastElementChild.remove();
}

function describe(kind, data) {
  const d = data.device ?? {};
  const was = data.was ?? {};
  const i = data.interface;
  const now = (d.interfaces ?? [])[i] ?? {};
  switch (kind) {
    case "appeared":
      return `appeared at ${d.address} (${d.name}, firmware ${d.firmware_version}, ${(d.interfaces ?? []).length} interfaces)`;
    case "left": return "left";
    case "unreachable": return `unreachable (${d.error?.message ?? "no answer"})`;
    case "back": return `back at ${d.address}`;
    case "link": return `if${i} link ${linkText(now)} (was ${linkText(was)})`;
    case "speed":
      return `if${i} speed ${speedText(now.speed_mbps, now.duplex)} (was ${speedText(was.speed_mbps, was.duplex)})`;
    case "role": return `if${i} role ${roleText(now.role)} (was ${roleText(was.role)})`;
    case "nickname": return `nickname "${d.nickname}" (was "${was.nickname ?? ""}")`;
    case "firmware_version": return `firmware ${d.firmware_version} (was ${was.firmware_version ?? ""})`;
    default: return kind;
  }
}

// ---------------------------------------------------------------- events

function onWatchEvent(kind, data) {
  const device = { ...(data.device ?? {}) };
  for (const name of ["serial_number", "serial_number_text", "ean", "ean_text"]) {
    if (data[name] !== undefined) device[name] = data[name];
  }
  const k = key(device);
  log(`${serialText(device)} ${describe(kind, data)}`, data.time);
  if (kind === "left") {
    state.devices.delete(k);
    hideDevice(k);
    return;
  }
  const known = state.devices.get(k);
  if (known && device.ean_text === undefined) device.ean_text = known.ean_text;
  state.devices.set(k, device);
  showDevice(device, kind !== "appeared");
}

function onEvent(message) {
  let data;
  try {
    data = JSON.parse(message.data);
  } catch {
    return;
  }
  const kind = message.type === "message" ? data.event : message.type;
  if (kind === LIST_EVENT) showAll(data.devices ?? []);
  else if (kind === FIRMWARE_EVENT) onFirmwareProgress(data);
  else if (WATCH_EVENTS.includes(kind)) onWatchEvent(kind, data);
}

// A refused stream is tried again after this long, unless a token was given.
const RETRY_REFUSED_MS = 2000;

function showConnection(text, className) {
  $("connection").textContent = text;
  $("connection").className = `connection ${className}`;
}

// The stream reconnects by itself and starts again with the whole list, so
// nothing missed while it was away stays wrong on the page. EventSource can
// send no header, so the token goes as the access_token parameter.
function connect() {
  state.source?.close();
  const query = state.token ? `?access_token=${encodeURIComponent(state.token)}` : "";
  const source = new EventSource(`${API}/events${query}`);
  state.source = source;
  source.addEventListener("open", () => showConnection("Live", "live"));
  source.addEventListener("error", () => {
    showConnection("Connection lost, retrying…", "lost");
    if (source.readyState === EventSource.CLOSED) refused(source);
  });
  source.addEventListener("message", onEvent);
  for (const name of [LIST_EVENT, ...WATCH_EVENTS, FIRMWARE_EVENT]) source.addEventListener(name, onEvent);
}

// A stream the server answered with an error the browser does not try
// again, nor does it tell the status; a plain read finds it, and asks for
// the token when that was the want.
async function refused(source) {
  const token = state.token;
  try {
    await request("GET", `${API}/devices`);
  } catch (error) {
    if (error.status === 401) {
      // Cancelled: the next token given connects again.
      showConnection("The server needs its token", "lost");
      return;
    }
  }
  const delay = state.token !== token ? 0 : RETRY_REFUSED_MS;
  setTimeout(() => {
    if (state.source === source) connect();
  }, delay);
}

// ---------------------------------------------------------------- changes

async function identify(device) {
  try {
    await request("POST", `${devicePath(device)}/identify`);
    log(`${serialText(device)} identifying`);
  } catch (error) {
    log(`${serialText(device)} identify failed: ${error.message}`);
  }
}

let editing = null;

function openNickname(device) {
  editing = device;
  $("nickname-device").textContent = `${serialText(device)} ${device.name ?? ""}`;
  $("nickname-input").value = device.nickname ?? "";
  $("nickname-error").textContent = "";
  $("nickname-dialog").showModal();
  $("nickname-input").select();
}

async function saveNickname(event) {
  event.preventDefault();
  const device = editing;
  const nickname = $("nickname-input").value;
  $("nickname-save").disabled = true;
  try {
    await request("PUT", `${devicePath(device)}/nickname`, { nickname });
    $("nickname-dialog").close();
    log(`${serialText(device)} nickname set to "${nickname}"`);
  } catch (error) {
    $("nickname-error").textContent = error.message;
  } finally {
    $("nickname-save").disabled = false;
  }
}

function checkbox(name, value, text, checked) {
  const id = `config-${name}-${value}`;
  return el("label", { for: id },
    el("input", { type: "checkbox", id, name, value, checked }), text);
}

async function openConfig(device, index) {
  editing = { device, index };
  $("config-device").textContent = `${serialText(device)} ${device.name ?? ""}, interface ${index}`;
  $("config-error").textContent = "";
  const speeds = $("config-speeds");
  const roles = $("config-roles");
  const fill = (config) => {
    const has = (s) => (config?.speeds ?? []).some((c) => c.speed_mbps === s[0] && c.duplex === s[1]);
    speeds.replaceChildren(speeds.querySelector("legend"),
      ...SPEEDS.map((s) => checkbox("speed", `${s[0]}-${s[1]}`, speedText(s[0], s[1]), has(s))));
    roles.replaceChildren(roles.querySelector("legend"),
      ...ROLES.map(([word, text]) => checkbox("role", word, text, (config?.roles ?? []).includes(word))));
    $("config-aneg").checked = Boolean(config?.aneg);
  };
  fill(null);
  $("config-save").disabled = true;
  $("config-dialog").showModal();
  try {
    fill(await request("GET", `${devicePath(device)}/interfaces/${index}/eth-config`));
    $("config-save").disabled = false;
  } catch (error) {
    $("config-error").textContent = `Cannot read the configuration: ${error.message}`;
  }
}

async function saveConfig(event) {
  event.preventDefault();
  const { device, index } = editing;
  const form = $("config-form");
  const speeds = [...form.querySelectorAll('input[name="speed"]:checked')].map((box) => {
    const [mbps, duplex] = box.value.split("-");
    return { speed_mbps: Number(mbps), duplex };
  });
  const roles = [...form.querySelectorAll('input[name="role"]:checked')].map((box) => box.value);
  const config = { speeds, roles, aneg: $("config-aneg").checked };
  $("config-save").disabled = true;
  try {
    await request("PUT", `${devicePath(device)}/interfaces/${index}/eth-config`, config);
    $("config-dialog").close();
    log(`${serialText(device)} if${index} configured: ${speeds.map((s) => speedText(s.speed_mbps, s.duplex)).join(", ")}`
      + `; ${roles.map(roleText).join(", ")}${config.aneg ? "; auto-negotiation" : ""}`);
  } catch (error) {
    $("config-error").textContent = error.message;
  } finally {
    $("config-save").disabled = false;
  }
}

// ---------------------------------------------------------------- firmware update

const ENDED = new Set(["done", "failed"]);

function progressRow(entry) {
  const percent = entry.state === "done" ? 100 : Math.floor(entry.percent);
  let status = `${entry.state} ${percent}%`;
  let className = "";
  if (entry.state === "failed") {
    status = `failed at ${percent}%: ${entry.message ?? ""}`;
    className = "failed";
  } else if (entry.state === "done") {
    status = "updated, 100%";
    className = "done";
  }
  const id = `progress-${entry.update}-${entry.serial_number}`;
  return el("li", { "data-serial": entry.serial_number, "data-state": entry.state },
    el("label", { for: id, className: "mono" }, entry.serial_text),
    el("progress", { id, max: 100, value: percent }, `${percent}%`),
    el("span", { className, "data-field": "status" }, status));
}

function showUpdates() {
  const entries = [...state.updates.values()].sort(
    (a, b) => a.update.localeCompare(b.update, undefined, { numeric: true }) || a.serial_number - b.serial_number);
  $("firmware-progress").replaceChildren(...entries.map(progressRow));
  if (entries.length === 0) {
    $("firmware-summary").textContent = "";
    return;
  }
  const done = entries.filter((e) => e.state === "done").length;
  const failed = entries.filter((e) => e.state === "failed").length;
  const running = entries.length - done - failed;
  const of = `${entries.length} ${entries.length === 1 ? "device" : "devices"}`;
  $("firmware-summary").textContent = running > 0
    ? `Updating ${of}: ${done} updated, ${failed} failed, ${running} in progress`
    : `Update finished: ${done} of ${of} updated, ${failed} failed`;
  // An update refused while these ran is told of no longer once they end.
  if (running === 0) $("firmware-error").textContent = "";
}

// One device's state in an update (queued, sending, finalizing, done or
// failed), from the update's answer or a progress event; an ended one stays.
function onFirmwareProgress(data) {
  const update = String(data.update_id ?? "");
  const k = `${update}/${data.serial_number}`;
  const known = state.updates.get(k);
  if (known && ENDED.has(known.state)) return;
  const entry = {
    update,
    serial_number: data.serial_number,
    serial_text: serialText(data),
    percent: typeof data.percent === "number" ? data.percent : 0,
    state: data.state ?? "queued",
    message: data.error?.message,
  };
  state.updates.set(k, entry);
  if (ENDED.has(entry.state)) {
    log(`${entry.serial_text} firmware update ${entry.state === "done" ? "done" : `failed: ${entry.message ?? ""}`}`,
      data.time);
  }
  showUpdates();
}

async function startUpdate(event) {
  event.preventDefault();
  const file = $("firmware-file").files[0];
  const devices = [...state.selected].map((k) => state.devices.get(k)).filter(Boolean);
  if (!file || devices.length === 0) return;
  // Rows of updates that ended make room for this one.
  for (const [k, entry] of state.updates) if (ENDED.has(entry.state)) state.updates.delete(k);
  showUpdates();
  const serials = devices.map((d) => d.serial_number).join(",");
  $("firmware-start").disabled = true;
  $("firmware-error").textContent = "";
  try {
    const image = await file.arrayBuffer();
    const answer = await request("POST", `${API}/firmware-updates?devices=${encodeURIComponent(serials)}`,
      image, "application/octet-stream");
    log(`Firmware update ${answer?.update_id ?? ""} of ${devices.map(serialText).join(", ")} started`);
    // Events may have told of some devices already; the answer adds the rest.
    for (const device of answer?.devices ?? []) {
      const k = `${answer.update_id}/${device.serial_number}`;
      if (!state.updates.has(k)) onFirmwareProgress({ ...device, update_id: answer.update_id });
    }
  } catch (error) {
    // What runs already goes on; the summary stays theirs.
    $("firmware-error").textContent = `The update did not start: ${error.message}`;
  } finally {
    showSelection();
  }
}

// ---------------------------------------------------------------- start

function closeOnCancel(dialog) {
  for (const button of dialog.querySelectorAll("button.cancel")) {
    button.addEventListener("click", () => dialog.close());
  }
}

// A token handed over in the address (#token=...) is kept for this tab only
// and taken out of the address bar.
function takeTokenFromAddress() {
  const fromAddress = new URLSearchParams(location.hash.slice(1)).get("token");
  if (fromAddress) {
    sessionStorage.setItem("ov-token", fromAddress);
    history.replaceState(null, "", location.pathname + location.search);
  }
  state.token = sessionStorage.getItem("ov-token");
}

function start() {
  takeTokenFromAddress();
  window.addEventListener("hashchange", () => {
    takeTokenFromAddress();
    if (state.source?.readyState === EventSource.CLOSED) connect();
  });
  $("select-all").addEventListener("change", (event) => selectAll(event.target.checked));
  $("firmware-file").addEventListener("change", showSelection);
  $("firmware-form").addEventListener("submit", startUpdate);
  $("nickname-form").addEventListener("submit", saveNickname);
  $("config-form").addEventListener("submit", saveConfig);
  for (const dialog of document.querySelectorAll("dialog")) closeOnCancel(dialog);
  showSelection();
  connect();
}

start();

// Owns the one connection to the native host "com.morrowvale.kevrolin".
// Requests go out as {id, message, argument}; answers come back with the same
// id, a large list split over several frames marked "continued". The host
// also sends events: "recordsChanged", "locked", "userChanged" and "fill".
// A lost connection counts as locked: nothing decrypted is kept here.
//
// The popup (the toolbar item) asks through runtime messages. The master
// password it sends goes straight to the host and is not kept; the host
// checks the lock at every fill and copy. Pages are filled only in tabs
// this worker opened, after they have loaded, when their origin (scheme,
// host and port) is the record's.

import { fillDecision, fillLoginForm, openableAddress } from "./fill_policy.js";

const HOST_NAME = "com.morrowvale.kevrolin";

let port = null;
let nextId = 1;
const pending = new Map(); // id -> {resolve, reject, parts}
const listeners = new Set();
export let locked = true;

function emit(event) {
  for (const listener of listeners) {
    try { listener(event); } catch (e) { console.error(e); }
  }
}

function onMessage(reply) {
  if (reply.event) {
    if (reply.event === "locked" || reply.event === "userChanged") locked = true;
    emit(reply);
    return;
  }
  const waiting = pending.get(reply.id);
  if (!waiting) return;
  if (reply.error !== undefined) {
    pending.delete(reply.id);
    waiting.reject(new Error(reply.error));
    return;
  }
  if (Array.isArray(reply.result)) waiting.parts.push(...reply.result);
  if (reply.continued) return;
  pending.delete(reply.id);
  waiting.resolve(Array.isArray(reply.result) ? waiting.parts : reply.result);
}

function onDisconnect() {
  port = null;
  locked = true;
  const reason = chrome.runtime.lastError?.message;
  const error = new Error(reason ? `The Kevrolin host is not connected: ${reason}` : "The Kevrolin host is not connected");
  for (const waiting of pending.values()) waiting.reject(error);
  pending.clear();
  emit({ event: "locked" });
}

function connect() {
  if (port) return port;
  port = chrome.runtime.connectNative(HOST_NAME);
  port.onMessage.addListener(onMessage);
  port.onDisconnect.addListener(onDisconnect);
  return port;
}

// Sends one message by its name; resolves with the host's result.
export function request(message, argument) {
  const id = nextId++;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject, parts: [] });
    const body = argument === undefined ? { id, message } : { id, message, argument };
    try {
      connect().postMessage(body);
    } catch (e) {
      pending.delete(id);
      reject(e);
    }
  }).then(async (result) => {
    if (message === "IsIntialPassCheckComplete") locked = !result;
    else if (message === "decryptWithPassword") locked = !(await request("IsIntialPassCheckComplete"));
    return result;
  });
}

export function addHostListener(listener) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// ---- filling ----------------------------------------------------------------------

// How long a page may take to load before the fill is given up.
const DEFAULT_LOAD_LIMIT_SECONDS = 30;

async function loadLimitMs() {
  const { loadLimitSeconds } = await chrome.storage.local.get("loadLimitSeconds");
  const seconds = Number.isFinite(loadLimitSeconds) && loadLimitSeconds > 0 ? loadLimitSeconds : DEFAULT_LOAD_LIMIT_SECONDS;
  return seconds * 1000;
}

// Resolves with the tab once it has finished loading, or null after the limit.
function waitForLoad(tabId, limitMs) {
  return new Promise((resolve) => {
    let done = false;
    const finish = (tab) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      chrome.tabs.onUpdated.removeListener(onUpdated);
      chrome.tabs.onRemoved.removeListener(onRemoved);
      resolve(tab);
    };
    const onUpdated = (id, change, tab) => {
      if (id === tabId && change.status === "complete") finish(tab);
    };
    const onRemoved = (id) => {
      if (id === tabId) finish(null);
    };
    const timer = setTimeout(() => finish(null), limitMs);
    chrome.tabs.onUpdated.addListener(onUpdated);
    chrome.tabs.onRemoved.addListener(onRemoved);
    chrome.tabs.get(tabId).then((tab) => {
      if (tab.status === "complete" && tab.url && tab.url !== "about:blank") finish(tab);
    }, () => finish(null));
  });
}

// Opens the address in a new tab and fills its login form. The values are
// arguments of the page function, never part of a script's text.
// `checkLock`: a fill chosen in the popup asks the lock again once the page
// has loaded, so a lock that returned meanwhile stops it.
export async function fillLogin({ url, userName = "", password = "", autoSubmit = false }, checkLock = false) {
  const address = openableAddress(url);
  if (!address) return { filled: false, reason: "address" };
  const opened = await chrome.tabs.create({ url: address.href, active: true });
  const tab = await waitForLoad(opened.id, await loadLimitMs());
  if (!tab) return { filled: false, reason: "timeout" };
  if (!userName && !password) return { filled: false, reason: "nothing" };
  const decision = fillDecision(address.href, tab.url);
  if (!decision.fill) return { filled: false, reason: "host" };
  const page = new URL(tab.url);
  if (checkLock && !(await request("IsIntialPassCheckComplete").catch(() => false))) return { filled: false, reason: "locked" };
  try {
    const [result] = await chrome.scripting.executeScript({
      target: { tabId: tab.id, frameIds: [0] },
      func: fillLoginForm,
      args: [page.origin, userName, decision.password ? password : null, Boolean(autoSubmit)],
    });
    return result?.result ?? { filled: false, reason: "script" };
  } catch (e) {
    return { filled: false, reason: String(e?.message ?? e) };
  }
}

// ---- the clipboard -------------------------------------------------------------------

async function offscreen(message) {
  const url = chrome.runtime.getURL("offscreen.html");
  const existing = await chrome.runtime.getContexts({ contextTypes: ["OFFSCREEN_DOCUMENT"], documentUrls: [url] });
  if (existing.length === 0) {
    await chrome.offscreen.createDocument({
      url: "offscreen.html",
      reasons: ["CLIPBOARD"],
      justification: "Copies a record's value and clears it after the application's clipboard time",
    });
  }
  return chrome.runtime.sendMessage({ target: "offscreen", ...message });
}

// The clearing time as the host answers it: the application's own, its
// default for a user who never chose. `clipboardSecondMs` (storage) shortens
// its seconds for tests.
async function copyValue(ref) {
  const { value, clearSeconds } = await request("copyToClipBoard", ref);
  const { clipboardSecondMs } = await chrome.storage.local.get("clipboardSecondMs");
  const secondMs = Number.isFinite(clipboardSecondMs) && clipboardSecondMs > 0 ? clipboardSecondMs : 1000;
  const clearAfterMs = clearSeconds > 0 ? clearSeconds * secondMs : 0;
  const answer = await offscreen({ op: "write", text: value, clearAfterMs });
  return { copied: Boolean(answer?.done), clearSeconds: answer?.done ? clearSeconds : undefined };
}

// As the application at its lock: what we copied goes, whatever the settings.
// Only an offscreen document that exists can hold a copy of ours.
async function clearOwnCopy() {
  const url = chrome.runtime.getURL("offscreen.html");
  const existing = await chrome.runtime.getContexts({ contextTypes: ["OFFSCREEN_DOCUMENT"], documentUrls: [url] });
  if (existing.length > 0) await chrome.runtime.sendMessage({ target: "offscreen", op: "clearIfOurs" });
}

addHostListener(async (event) => {
  if (event.event === "locked") clearOwnCopy().catch(() => {});
  if (event.event === "fill") {
    // From the application's web-login command; the host answers the
    // application once this fill has ended, so only one runs at a time.
    const { fillId } = event;
    fillLogin(event)
      .catch((e) => console.error(e))
      .finally(() => request("fillDone", fillId).catch(() => {}));
    delete event.password;
  }
  // The popup, when open, follows the lock.
  chrome.runtime.sendMessage({ target: "popup", event: event.event }).catch(() => {});
});

// ---- New Record ------------------------------------------------------------------------

// The page the user is on: the active tab, else the last used web page of the window.
async function currentPageAddress() {
  const tabs = await chrome.tabs.query({ lastFocusedWindow: true });
  const web = tabs.filter((tab) => tab.url && openableAddress(tab.url));
  const active = web.find((tab) => tab.active);
  if (active) return active.url;
  web.sort((a, b) => (b.lastAccessed ?? 0) - (a.lastAccessed ?? 0));
  return web[0]?.url ?? null;
}

// ---- the popup's requests --------------------------------------------------------------

const POPUP_REQUESTS = new Set([
  "lockState", "unlock", "mainMenu", "menuForSearchString", "webLoginsMenu", "otherRecordsMenu", "recordMenu", "setAutoSubmit", "autoSubmit",
  "setSecurityLockTimeText", "securityLockTime", "getDefaultUserName", "isPasswordEnabled", "invalidatePass",
]);

async function handlePopup(message) {
  switch (message.type) {
    case "request":
      if (!POPUP_REQUESTS.has(message.message)) throw new Error("Not a popup request");
      return request(message.message, message.argument);
    case "webLogin": {
      const fill = await request("webLoginAction", message.ref);
      return fill ? fillLogin(fill, true) : { filled: false, reason: "address" };
    }
    case "copy":
      return copyValue(message.ref);
    case "openMakerSite": {
      const site = await request("openMakerSite");
      return site ? fillLogin(site) : null;
    }
    case "newRecord": {
      const url = await currentPageAddress();
      if (!url) return { sent: false };
      return { sent: (await request("addNewRecord", url)) === 0, url };
    }
    case "help": {
      // The installed user guide; the help page when it is missing.
      const opened = await request("openUserGuide").catch(() => false);
      if (!opened) await chrome.tabs.create({ url: chrome.runtime.getURL("help.html") });
      return { guide: Boolean(opened) };
    }
    case "readClipboard":
      return offscreen({ op: "read" });
    default:
      throw new Error("Unknown request");
  }
}

chrome.runtime.onMessage.addListener((message, sender, sendResponse) => {
  // Only our own pages (the popup, the help page); never a web page.
  if (message?.target !== "worker" || sender.id !== chrome.runtime.id || !sender.url?.startsWith(chrome.runtime.getURL(""))) {
    return false;
  }
  handlePopup(message).then(
    (result) => sendResponse({ result }),
    (error) => sendResponse({ error: String(error?.message ?? error) }),
  );
  return true;
});

chrome.runtime.onStartup.addListener(connect);
chrome.runtime.onInstalled.addListener(connect);
connect();

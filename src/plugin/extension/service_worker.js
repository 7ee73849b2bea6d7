// Owns the one connection to the native host "com.morrowvale.kevrolin".
// Requests go out as {id, message, argument}; answers come back with the same
// id, a large list split over several frames marked "continued". The host
// also sends events: "recordsChanged", "locked", "userChanged", for the
// application's Web Login "fillPending" (locked: nothing of the record yet),
// "fill" (the login, once unlocked) and "fillEnded", and "newRecordDropped"
// when a page that waited for Kevrolin was not added after all.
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
    // Only a web page counts: a tab that waited on our own page has not loaded the login yet.
    const onUpdated = (id, change, tab) => {
      if (id === tabId && change.status === "complete" && openableAddress(tab.url)) finish(tab);
    };
    const onRemoved = (id) => {
      if (id === tabId) finish(null);
    };
    const timer = setTimeout(() => finish(null), limitMs);
    chrome.tabs.onUpdated.addListener(onUpdated);
    chrome.tabs.onRemoved.addListener(onRemoved);
    chrome.tabs.get(tabId).then((tab) => {
      if (tab.status === "complete" && openableAddress(tab.url)) finish(tab);
    }, () => finish(null));
  });
}

// Opens the address in a new tab and fills its login form. The values are
// arguments of the page function, never part of a script's text.
// `checkLock`: a fill chosen in the popup asks the lock again once the page
// has loaded, so a lock that returned meanwhile stops it.
// `tabId`: the tab that waited for the unlock goes to the page, else a new one.
export async function fillLogin({ url, userName = "", password = "", autoSubmit = false }, checkLock = false, tabId = null) {
  const address = openableAddress(url);
  if (!address) return { filled: false, reason: "address" };
  let opened;
  try {
    opened = tabId === null
      ? await chrome.tabs.create({ url: address.href, active: true })
      : await chrome.tabs.update(tabId, { url: address.href, active: true });
  } catch {
    return { filled: false, reason: "pageClosed" };
  }
  const tab = await waitForLoad(opened.id, await loadLimitMs());
  if (!tab) return { filled: false, reason: "timeout", tabId: opened.id };
  if (!userName && !password) return { filled: false, reason: "nothing", tabId: tab.id };
  const decision = fillDecision(address.href, tab.url);
  if (!decision.fill) return { filled: false, reason: "host", tabId: tab.id };
  const page = new URL(tab.url);
  if (checkLock && !(await request("IsIntialPassCheckComplete").catch(() => false))) return { filled: false, reason: "locked", tabId: tab.id };
  try {
    const [result] = await chrome.scripting.executeScript({
      target: { tabId: tab.id, frameIds: [0] },
      func: fillLoginForm,
      args: [page.origin, userName, decision.password ? password : null, Boolean(autoSubmit)],
    });
    return { ...(result?.result ?? { filled: false, reason: "script" }), tabId: tab.id };
  } catch (e) {
    return { filled: false, reason: String(e?.message ?? e), tabId: tab.id };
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
  if (event.event === "fillPending") showPendingFill(event.fillId).catch((e) => console.error(e));
  if (event.event === "fillEnded") pendingFillEnded(event).catch((e) => console.error(e));
  if (event.event === "newRecordDropped") {
    // The popup that was told the page waits may be closed by now: the button says it.
    chrome.action.setBadgeText({ text: "!" }).catch(() => {});
    chrome.action.setTitle({ title: `Kevrolin: ${event.text}` }).catch(() => {});
  }
  if (event.event === "fill") {
    // From the application's web-login command: in the tab that waited for
    // the unlock, if any. The host tells the application how it ended.
    const { fillId } = event;
    const tabId = pendingTabs.get(fillId) ?? null;
    pendingTabs.delete(fillId);
    clearPendingBadge();
    fillLogin(event, true, tabId)
      .catch((e) => ({ filled: false, reason: String(e?.message ?? e) }))
      .then(async (result) => {
        await request("fillDone", { fillId, filled: Boolean(result?.filled), submitted: Boolean(result?.submitted),
          reason: result?.reason ?? "" }).catch(() => {});
        if (!result?.filled && result?.tabId !== undefined) showFillProblem(result.tabId, result.reason);
      });
    delete event.password;
  }
  // The popup, when open, follows the lock.
  chrome.runtime.sendMessage({ target: "popup", event: event.event, text: event.text }).catch(() => {});
});

// ---- the application's fill while locked ------------------------------------------------
// Nothing of the record can be read before the unlock. The fill waits in a
// tab of its own that asks for the unlock; after the popup's unlock that tab
// (and no other) goes to the record's page, filled only when its origin is
// the record's. Closing the tab drops the fill; the host drops it after two
// minutes.

const pendingTabs = new Map(); // fillId -> the tab that waits
const UNLOCK_TO_FILL = "Unlock Kevrolin to fill this page";

function clearPendingBadge() {
  if (pendingTabs.size > 0) return;
  chrome.action.setBadgeText({ text: "" }).catch(() => {});
  chrome.action.setTitle({ title: "Kevrolin" }).catch(() => {});
}

async function showPendingFill(fillId) {
  const tab = await chrome.tabs.create({ url: chrome.runtime.getURL(`pending.html#${fillId}`), active: true });
  pendingTabs.set(fillId, tab.id);
  await chrome.action.setBadgeText({ text: "1" });
  await chrome.action.setTitle({ title: UNLOCK_TO_FILL });
}

const DROPPED = {
  expired: "Kevrolin was not unlocked within two minutes; nothing was filled.",
  userChanged: "The Kevrolin user changed; nothing was filled.",
  pageClosed: "The page was closed; nothing was filled.",
  notProven: "The program that asked for this fill could not show that it is Kevrolin; nothing was filled.",
};

async function pendingFillEnded({ fillId, outcome, reason }) {
  const tabId = pendingTabs.get(fillId);
  if (tabId === undefined) return;
  pendingTabs.delete(fillId);
  clearPendingBadge();
  if (outcome !== "done") {
    chrome.runtime.sendMessage({ target: "pending", fillId, text: DROPPED[reason] ?? "Nothing was filled." }).catch(() => {});
  }
}

chrome.tabs.onRemoved.addListener((tabId) => {
  for (const [fillId, waiting] of pendingTabs) {
    if (waiting !== tabId) continue;
    pendingTabs.delete(fillId);
    clearPendingBadge();
    request("fillPageClosed", fillId).catch(() => {});
  }
});

const FILL_PROBLEMS = {
  timeout: "Kevrolin: the page did not finish loading; nothing was filled.",
  host: "Kevrolin: the page is not on the record's site; nothing was filled.",
  form: "Kevrolin: no login form was found on the page.",
  locked: "Kevrolin locked before the page had loaded; nothing was filled.",
  nothing: "Kevrolin: the record has no user name or password.",
};

// A failed fill of the application's says so on the tab's badge.
function showFillProblem(tabId, reason) {
  chrome.action.setBadgeText({ tabId, text: "!" }).catch(() => {});
  chrome.action.setTitle({ tabId, title: FILL_PROBLEMS[reason] ?? "Kevrolin could not fill this page." }).catch(() => {});
}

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
      // The answer says what Kevrolin decided: "added", "waitingForUnlock",
      // "waitingForWindow", or "waitingForKevrolin" while the page waits for
      // Kevrolin to show who it is; a failure comes as an error.
      const url = await currentPageAddress();
      if (!url) return { state: null };
      clearPendingBadge(); // an earlier dropped page's "!", not a waiting fill's
      return { state: await request("addNewRecord", url), url };
    }
    case "help": {
      // The installed user guide; the help page when it is missing.
      const opened = await request("openUserGuide").catch(() => false);
      if (!opened) await chrome.tabs.create({ url: chrome.runtime.getURL("help.html") });
      return { guide: Boolean(opened) };
    }
    case "readClipboard":
      return offscreen({ op: "read" });
    case "badge": {
      // What the toolbar button shows on a tab (the page badge).
      const tabId = message.tabId ?? undefined;
      return { text: await chrome.action.getBadgeText({ tabId }), title: await chrome.action.getTitle({ tabId }) };
    }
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

// Owns the one connection to the native host "com.morrowvale.kevrolin".
// Requests go out as {id, message, argument}; answers come back with the same
// id, a large list split over several frames marked "continued". The host
// also sends events: "recordsChanged", "locked", "userChanged" and "fill".
// A lost connection counts as locked: nothing decrypted is kept here.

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
  const error = new Error("The Kevrolin host is not connected");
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

chrome.runtime.onStartup.addListener(connect);
chrome.runtime.onInstalled.addListener(connect);

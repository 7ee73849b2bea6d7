// The clipboard, which a service worker cannot reach: writes a copied value,
// clears it after the application's clearing time when it is still ours, and
// reads it for that check.
const board = document.getElementById("board");
let ours = null;
let clearTimer = null;

function write(text) {
  // The copy event sets the data, so an empty text clears as well.
  const onCopy = (event) => {
    event.clipboardData.setData("text/plain", text);
    event.preventDefault();
  };
  document.addEventListener("copy", onCopy);
  board.value = " ";
  board.select();
  const done = document.execCommand("copy");
  document.removeEventListener("copy", onCopy);
  board.value = "";
  return done;
}

function read() {
  let text = null;
  const onPaste = (event) => {
    text = event.clipboardData.getData("text/plain");
    event.preventDefault();
  };
  document.addEventListener("paste", onPaste);
  board.value = "";
  board.focus();
  document.execCommand("paste");
  document.removeEventListener("paste", onPaste);
  board.value = "";
  return text;
}

function clearIfOurs() {
  if (clearTimer !== null) clearTimeout(clearTimer);
  clearTimer = null;
  if (ours !== null && read() === ours) write("");
  ours = null;
}

chrome.runtime.onMessage.addListener((message, sender, sendResponse) => {
  if (message.target !== "offscreen" || sender.id !== chrome.runtime.id) return false;
  if (message.op === "write") {
    if (clearTimer !== null) clearTimeout(clearTimer);
    clearTimer = null;
    const done = write(message.text);
    ours = done ? message.text : null;
    if (done && message.clearAfterMs > 0) clearTimer = setTimeout(clearIfOurs, message.clearAfterMs);
    sendResponse({ done });
  } else if (message.op === "clearIfOurs") {
    clearIfOurs();
    sendResponse({ done: true });
  } else if (message.op === "read") {
    sendResponse({ text: read() });
  }
  return false;
});

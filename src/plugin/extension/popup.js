// The toolbar item: the lock panel, the main menu with the cascading record
// menus, the search and the security options. Every decision and every
// value comes from the host through the service worker; the typed password
// is sent once and the field emptied at once.
const $ = (id) => document.getElementById(id);

async function ask(type, fields = {}) {
  const answer = await chrome.runtime.sendMessage({ target: "worker", type, ...fields });
  if (!answer) throw new Error("Kevrolin is not connected");
  if (answer.error) throw new Error(answer.error);
  return answer.result;
}
const host = (message, argument) => ask("request", { message, argument });

let state = null;
// What the lock panel runs again after a correct password: the menu or the search.
let pendingAfterUnlock = null;

function show(section) {
  for (const id of ["lockPanel", "main", "options"]) $(id).hidden = id !== section;
  if (section === "lockPanel") $("password").focus();
}

function alertText(text) {
  return new Promise((resolve) => {
    $("alertText").textContent = text; // always plain text
    $("alert").hidden = false;
    $("alertOk").focus();
    $("alertOk").onclick = () => {
      $("alert").hidden = true;
      resolve();
    };
  });
}

function status(text) {
  $("status").textContent = text;
}

async function refreshState() {
  state = await host("lockState");
  $("lockUser").textContent = state.userName ?? "";
  // A Web Login from the application waits for this unlock.
  $("fillNote").hidden = !state.pendingFill;
  return state;
}

// The lock button: the menu when unlocked, else the lock panel.
async function lockButtonClicked() {
  await refreshState();
  if (state.unlocked) return openMainMenu();
  pendingAfterUnlock = openMainMenu;
  show("lockPanel");
}

async function lockOk() {
  const field = $("password");
  const password = field.value;
  field.value = "";
  $("lockOk").disabled = true;
  let right = false;
  try {
    right = await host("unlock", password);
  } catch (error) {
    status(`The password could not be checked: ${error?.message ?? error}`);
    return;
  } finally {
    $("lockOk").disabled = false;
  }
  if (!right) {
    await alertText("Invalid password");
    field.focus();
    return;
  }
  const next = pendingAfterUnlock ?? openMainMenu;
  pendingAfterUnlock = null;
  try {
    await refreshState();
    await next();
  } catch (error) {
    await failed(next === search ? "The search could not be run" : "The menu could not be shown", error);
  }
}

// ---- menus ----------------------------------------------------------------------------

// A submenu asked for when first opened: a page of records (with a "Show
// more" entry while pages remain) or one record's fields.
async function loadSubmenu(item, list) {
  if (item.lazy === "recordMenu") {
    const menu = await host("recordMenu", item.ref);
    list.replaceChildren(...menu.items.map((child) => entry(child, chooseItem)));
    return;
  }
  const addPage = async (page) => {
    const menu = await host(item.lazy, page);
    list.lastElementChild?.classList.contains("more-page") && list.lastElementChild.remove();
    list.append(...menu.items.map((child) => entry(child, chooseItem)));
    if (menu.page + 1 < menu.pages) {
      const li = document.createElement("li");
      li.className = "more-page";
      const button = document.createElement("button");
      button.className = "entry";
      button.textContent = `Show more (${list.children.length} of ${menu.total})`;
      button.addEventListener("click", () => addPage(menu.page + 1).catch((error) => failed("The list could not be read", error)));
      li.append(button);
      list.append(li);
    }
  };
  list.replaceChildren();
  await addPage(0);
}

function entry(item, onChoose) {
  const li = document.createElement("li");
  if (item.separator) {
    li.className = "separator";
    return li;
  }
  if (item.more) {
    // "N more, refine the search": a note, not a command.
    li.className = "more";
    li.textContent = item.title;
    return li;
  }
  const button = document.createElement("button");
  button.className = "entry";
  const title = document.createElement("span");
  title.textContent = item.title;
  if (item.state) title.className = "tick";
  if (item.toolTip) button.title = item.toolTip;
  button.append(title);
  li.append(button);
  if (item.submenu || item.lazy) {
    const arrow = document.createElement("span");
    arrow.className = "arrow";
    button.append(arrow);
    const sub = document.createElement("ul");
    sub.hidden = true;
    if (item.submenu) for (const child of item.submenu.items) sub.append(entry(child, onChoose));
    li.append(sub);
    let loaded = !item.lazy;
    button.addEventListener("click", async () => {
      if (!loaded && sub.hidden) {
        try {
          await loadSubmenu(item, sub);
          loaded = true;
        } catch (error) {
          await failed(`"${item.title}" could not be opened`, error);
          return;
        }
      }
      sub.hidden = !sub.hidden;
      li.classList.toggle("open", !sub.hidden);
    });
  } else {
    button.addEventListener("click", () => onChoose(item));
  }
  return li;
}

function render(list, menu, onChoose) {
  list.replaceChildren(...menu.items.map((item) => entry(item, onChoose)));
}

async function openMainMenu() {
  const menu = await host("mainMenu");
  state = menu.state;
  // Position 0 is the pull-down's title item: never shown.
  render($("mainMenu"), { items: menu.items.filter((item) => item.tag !== 0) }, chooseItem);
  show("main");
}

// A host error reaches the user as a plain message naming what failed; the
// lock or a changed record list lead back as usual.
async function failed(what, error) {
  const text = String(error?.message ?? error);
  if (/out of date/.test(text)) {
    $("searchMenu").hidden = true;
    await openMainMenu().catch(() => {});
    status("The records have changed; choose again.");
    return;
  }
  if (lockedError(error)) {
    await refreshState().catch(() => {});
    pendingAfterUnlock = openMainMenu;
    show("lockPanel");
    return;
  }
  status(`${what}: ${text}`);
}

function lockedError(error) {
  return /Kevrolin is locked/.test(String(error?.message ?? error));
}

async function chooseItem(item) {
  try {
    if (item.action === "webLoginAction") {
      status("Opening the login page...");
      const result = await ask("webLogin", { ref: item.ref });
      status(result?.filled ? (result.submitted ? "Filled and submitted." : "Filled.") : fillProblem(result));
      return;
    }
    if (item.action === "copyToClipBoard") {
      const result = await ask("copy", { ref: item.ref });
      status(result?.copied ? `Copied; ${clearingNote(result.clearSeconds)}.` : "The value could not be copied.");
      return;
    }
    await mainCommand(item);
  } catch (error) {
    await failed(`"${item.title}" failed`, error);
  }
}

// As the application's status bar says it after a copy; a lock clears it in any case.
function clearingNote(seconds) {
  return seconds > 0 ? `cleared in ${seconds} s` : "cleared when Kevrolin locks";
}

function fillProblem(result) {
  switch (result?.reason) {
    case "timeout": return "The page did not finish loading; nothing was filled.";
    case "host": return "The page is not on the record's site; nothing was filled.";
    case "form": return "No login form was found on the page.";
    case "address": return "Only http and https addresses can be opened.";
    case "locked": return "Kevrolin locked before the page had loaded; nothing was filled.";
    case "nothing": return "";
    default: return "The page could not be filled.";
  }
}

// What Kevrolin decided about a page for New Record.
const NEW_RECORD = {
  added: "Sent to Kevrolin.",
  waitingForUnlock: "Kevrolin is locked: the new record opens when Kevrolin is unlocked.",
  waitingForWindow: "Kevrolin has a window open: the new record opens when it is closed.",
  waitingForKevrolin: "The page is sent to Kevrolin once Kevrolin is unlocked (within two minutes).",
};

async function mainCommand(item) {
  switch (item.command) {
    case "openMakerSite":
      await ask("openMakerSite");
      break;
    case "sessionExpired":
      await alertText("Your login session has been expired. Please enter your correct password in Security Options.");
      await openOptions();
      break;
    case "newRecord": {
      status("");
      const result = await ask("newRecord");
      status(result?.url ? NEW_RECORD[result.state] ?? "Sent to Kevrolin." : "No web page to add.");
      break;
    }
    case "securityOptions":
      await openOptions();
      break;
    case "help":
      await ask("help");
      break;
    default:
      if (item.action === "autoSubmitAction") {
        await host("setAutoSubmit", !item.state);
        await openMainMenu();
      }
  }
}

// ---- search ---------------------------------------------------------------------------

async function search() {
  const field = $("search");
  const text = field.value;
  await refreshState();
  if (!state.unlocked) {
    pendingAfterUnlock = search;
    show("lockPanel");
    return;
  }
  if (text === "") return;
  let answer;
  try {
    answer = await host("menuForSearchString", text);
  } catch (error) {
    await failed("The search could not be run", error);
    return;
  }
  field.value = "";
  if (answer.reaction !== "showMenu") return;
  const list = $("searchMenu");
  if (answer.menu.items.length === 0) {
    list.replaceChildren(Object.assign(document.createElement("li"), { textContent: "No matching records" }));
  } else {
    render(list, answer.menu, chooseItem);
  }
  list.hidden = false;
  show("main");
}

// ---- security options -----------------------------------------------------------------

async function openOptions() {
  await refreshState();
  if (!state.passwordEnabled) {
    await alertText("You need to set password first for user: " + (state.userName ?? ""));
    return;
  }
  $("optionsUser").textContent = state.userName ?? "";
  $("optionsPassword").value = "";
  $("lockTime").value = String(state.lockTime);
  $("optionsAutoSubmit").checked = Boolean(state.autoSubmit);
  show("options");
  $("optionsPassword").focus();
}

// Whole numbers only, keystroke by keystroke; the range is the host's.
let lastLockTime = "";
function lockTimeInput() {
  const field = $("lockTime");
  if (/^\s*[+-]?\d*\s*$/.test(field.value)) {
    lastLockTime = field.value;
    return;
  }
  field.value = lastLockTime;
  field.classList.remove("refused");
  void field.offsetWidth;
  field.classList.add("refused");
}

async function optionsOk() {
  const field = $("optionsPassword");
  const password = field.value;
  field.value = "";
  if (!(await host("unlock", password))) {
    await alertText("Invalid password");
    return;
  }
  const answer = await host("setSecurityLockTimeText", $("lockTime").value);
  if (!answer.accepted) {
    await alertText("The lock time is a whole number of minutes, at least 1.");
    return;
  }
  await host("setAutoSubmit", $("optionsAutoSubmit").checked);
  await openMainMenu();
}

// ---- start ----------------------------------------------------------------------------

async function pinHint() {
  const { pinHintDone } = await chrome.storage.local.get("pinHintDone");
  let pinned = false;
  try {
    pinned = (await chrome.action.getUserSettings()).isOnToolbar;
  } catch {}
  if (pinHintDone || pinned) return;
  $("pinHint").hidden = false;
  $("pinHintDone").onclick = () => {
    $("pinHint").hidden = true;
    chrome.storage.local.set({ pinHintDone: true });
  };
}

chrome.runtime.onMessage.addListener((message) => {
  if (message?.target !== "popup") return;
  if (message.event === "locked" || message.event === "userChanged") {
    refreshState().then(() => {
      if (!state.unlocked) {
        pendingAfterUnlock = openMainMenu;
        $("searchMenu").hidden = true;
        show("lockPanel");
      }
    });
  } else if (message.event === "recordsChanged" && !$("main").hidden) {
    openMainMenu();
  } else if (message.event === "fillPending" || message.event === "fillEnded") {
    refreshState().catch(() => {});
  } else if (message.event === "newRecordDropped") {
    status(`"New Record" failed: ${message.text}`);
  }
});

$("lockButton").addEventListener("click", () => lockButtonClicked().catch((error) => failed("The menu could not be shown", error)));
$("lockOk").addEventListener("click", lockOk);
$("password").addEventListener("keydown", (e) => e.key === "Enter" && lockOk());
$("lockCancel").addEventListener("click", () => window.close());
$("search").addEventListener("keydown", (e) => e.key === "Enter" && search().catch((error) => failed("The search could not be run", error)));
$("search").addEventListener("focus", async () => {
  // Nothing can be typed while locked.
  await refreshState();
  if (!state.unlocked) {
    $("search").blur();
    pendingAfterUnlock = search;
    show("lockPanel");
  }
});
$("optionsOk").addEventListener("click", optionsOk);
$("optionsCancel").addEventListener("click", () => {
  $("optionsPassword").value = "";
  openMainMenu();
});
$("lockTime").addEventListener("input", lockTimeInput);

pinHint();
lockButtonClicked().catch((error) => {
  const text = String(error?.message ?? error);
  // Only a host that is missing or would not start calls for installing.
  if (/not connected|native messaging host|not found|forbidden/i.test(text)) {
    status(`Kevrolin's browser host could not be reached (${text}). ` +
      "Install Kevrolin on this computer, then open this window again.");
  } else {
    failed("Kevrolin could not be asked for its state", error);
  }
});

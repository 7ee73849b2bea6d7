// The Kevrolin extension in Debian's Chromium (headless=new, no sandbox, no
// network), loaded from the build, with the real native host on this private
// bus, a fixture site on 127.0.0.1 (two ports), a stand-in that takes the
// application's bus name first, and then the real application. One browser
// runs the whole table; the run fails when the extension's service worker
// does not appear. Prints "N passed, N failed". Run as root the stand-in is
// refused by its program; run as an ordinary user, by its missing proof.
import { spawn, spawnSync } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const need = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
};
const FIXTURE = need("KV_FIXTURE");
const HOST = need("KV_BROWSER_HOST");
const APP = need("KV_APP");
const EXTENSION_DIR = need("KV_EXTENSION_DIR");
const EXTENSION_ID = need("KV_EXTENSION_ID");
const CHROMIUM = process.env.KV_CHROMIUM ?? "/usr/lib/chromium/chromium";
const SCREENSHOT = process.env.KV_POPUP_SCREENSHOT; // where to save the popup with the record menu
const SEARCH_SCREENSHOT = process.env.KV_POPUP_SEARCH_SCREENSHOT; // ... and with a capped search of 65,000 records
const PASSWORD = "kvtest-pw";

let chromium;
try {
  ({ chromium } = await import(pathToFileURL(path.join(here, "node_modules/playwright-core/index.mjs")).href));
} catch (e) {
  console.error(`playwright-core is missing: run scripts/install-deps (${e.message})`);
  console.log("0 passed, 1 failed");
  process.exit(1);
}

// ---- the fixture site -------------------------------------------------------------------
const posts = [];
const loginPage = (title) => `<!doctype html><html><head><title>${title}</title></head><body>
<form id="search" action="/search" method="get"><input type="text" name="q" id="q"><button>Search</button></form>
<form id="login" action="/submit" method="post">
<input type="text" name="user" id="user"><input type="password" name="pass" id="pass"><button>Sign in</button></form>
</body></html>`;
const server = http.createServer((request, response) => {
  const url = new URL(request.url, "http://127.0.0.1");
  if (request.method === "POST" && url.pathname === "/submit") {
    let body = "";
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      posts.push(Object.fromEntries(new URLSearchParams(body)));
      response.end("<!doctype html><html><body>Welcome</body></html>");
    });
    return;
  }
  if (url.pathname === "/login" || url.pathname === "/app-login") {
    response.setHeader("content-type", "text/html; charset=utf-8");
    response.end(loginPage(url.pathname));
    return;
  }
  if (url.pathname === "/never") {
    // Starts the page and never finishes it.
    response.setHeader("content-type", "text/html; charset=utf-8");
    response.write("<!doctype html><html><body>" + loginPage("never").slice(0, 200));
    return;
  }
  if (url.pathname === "/elsewhere") {
    response.writeHead(302, { location: `http://localhost:${port}/login` });
    response.end();
    return;
  }
  if (url.pathname === "/other-port") {
    // The same host name, another port: another origin.
    response.writeHead(302, { location: `http://127.0.0.1:${otherPort}/login` });
    response.end();
    return;
  }
  response.setHeader("content-type", "text/html; charset=utf-8");
  response.end(`<!doctype html><html><body>${url.pathname}</body></html>`);
});
server.listen(0, "127.0.0.1");
await once(server, "listening");
const port = server.address().port;
const otherServer = http.createServer((request, response) => {
  response.setHeader("content-type", "text/html; charset=utf-8");
  response.end(loginPage("other port"));
});
otherServer.listen(0, "127.0.0.1");
await once(otherServer, "listening");
const otherPort = otherServer.address().port;
const site = `http://127.0.0.1:${port}`;

// ---- a private home with the records, the host manifest in the profile -------------------
const root = fs.mkdtempSync(path.join(os.tmpdir(), "kvbrowser-"));
const profile = path.join(root, "profile");
Object.assign(process.env, {
  HOME: root,
  XDG_CONFIG_HOME: path.join(root, ".config"),
  XDG_DATA_HOME: path.join(root, ".local/share"),
  XDG_CACHE_HOME: path.join(root, ".cache"),
  XDG_DOCUMENTS_DIR: path.join(root, "Documents"),
});
const made = spawnSync(FIXTURE, ["records", String(port)], { encoding: "utf8" });
if (made.status !== 0) throw new Error(`the records could not be made: ${made.stdout}${made.stderr}`);
fs.mkdirSync(path.join(profile, "NativeMessagingHosts"), { recursive: true });
fs.writeFileSync(
  path.join(profile, "NativeMessagingHosts", "com.morrowvale.kevrolin.json"),
  JSON.stringify({
    name: "com.morrowvale.kevrolin",
    description: "Kevrolin browser integration",
    path: HOST,
    type: "stdio",
    allowed_origins: [`chrome-extension://${EXTENSION_ID}/`],
  }),
);

// ---- what crosses the session bus ------------------------------------------------------------
const monitor = spawn("dbus-monitor", ["--session", "--monitor"], { stdio: ["ignore", "pipe", "ignore"] });
let busText = "";
monitor.stdout.on("data", (chunk) => (busText += chunk.toString("utf8")));

// ---- the stand-in: a process of the user that takes the application's name first ------------
// (non-dumpable, as the application is: leak checking cannot stop its threads)
const application = spawn(FIXTURE, ["application"], {
  stdio: ["pipe", "pipe", "inherit"],
  env: { ...process.env, ASAN_OPTIONS: "detect_leaks=0" },
});
const appEvents = [];
readline.createInterface({ input: application.stdout }).on("line", (line) => {
  try {
    appEvents.push(JSON.parse(line));
  } catch {}
});
const tell = (line) => application.stdin.write(line + "\n");

// A child's end, or a failure naming it after `ms`.
async function exited(child, what, ms = 120000) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  let timer;
  const late = new Promise((_, reject) => (timer = setTimeout(() => reject(new Error(`${what} did not end`)), ms)));
  try {
    await Promise.race([once(child, "exit"), late]);
  } finally {
    clearTimeout(timer);
  }
}

async function until(what, condition, ms = 60000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}
await until("the stand-in application", () => appEvents.some((e) => e.ready));

// ---- the browser ----------------------------------------------------------------------------
const context = await chromium.launchPersistentContext(profile, {
  executablePath: CHROMIUM,
  headless: false, // the old headless mode loads no extension: --headless=new below
  ignoreDefaultArgs: ["--disable-extensions"],
  viewport: { width: 800, height: 600 },
  args: [
    "--headless=new",
    "--no-sandbox",
    `--disable-extensions-except=${EXTENSION_DIR}`,
    `--load-extension=${EXTENSION_DIR}`,
    // No network: only this machine's fixture site resolves.
    "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1, EXCLUDE localhost",
    "--no-proxy-server",
    "--disable-gpu",
    "--disable-quic",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--no-first-run",
  ],
});

let passed = 0;
let failed = 0;
async function check(name, body) {
  try {
    await body();
    passed += 1;
    console.log(`ok - ${name}`);
  } catch (e) {
    failed += 1;
    console.log(`not ok - ${name}: ${e.stack ?? e}`);
  }
}
function expectEqual(actual, expected, what) {
  const a = JSON.stringify(actual);
  const b = JSON.stringify(expected);
  if (a !== b) throw new Error(`${what}: got ${a}, expected ${b}`);
}

let realApp = null;
async function finish(code) {
  console.log(`${passed} passed, ${failed} failed`);
  await context.close().catch(() => {});
  application.kill();
  realApp?.kill();
  busMonitor?.kill();
  monitor.kill();
  server.close();
  otherServer.close();
  otherServer.closeAllConnections?.();
  server.closeAllConnections?.();
  fs.rmSync(root, { recursive: true, force: true });
  process.exit(code);
}

let worker;
try {
  worker = context.serviceWorkers().find((w) => w.url().startsWith(`chrome-extension://${EXTENSION_ID}/`));
  worker ??= await context.waitForEvent("serviceworker", {
    predicate: (w) => w.url().startsWith(`chrome-extension://${EXTENSION_ID}/`),
    timeout: 60000,
  });
} catch {
  failed += 1;
  console.log("not ok - the extension's service worker was not found");
  await finish(1);
}
await check("the extension's service worker runs from the build", async () => {
  expectEqual(worker.url(), `chrome-extension://${EXTENSION_ID}/service_worker.js`, "worker");
});
// A short load limit, so the page that never finishes is given up quickly.
await worker.evaluate(() => chrome.storage.local.set({ loadLimitSeconds: 3 }));

const popup = await context.newPage();
await popup.goto(`chrome-extension://${EXTENSION_ID}/popup.html`);
const visible = (selector) => popup.locator(selector).isVisible();
const menuTitles = (selector) =>
  popup.locator(`${selector} > li > .entry > span:first-child`).allTextContents();
// The lock time is one minute: on a loaded machine the steps between can take
// longer, so a step that needs the menu unlocks again when the lock came.
let relock = null;
const ensureUnlocked = async () => {
  if (relock && (await visible("#lockPanel"))) await relock();
};
const openEntry = async (title) => {
  await ensureUnlocked();
  await popup.locator(".entry", { hasText: title }).first().click();
};
// Opens a submenu of the main menu unless it is open already; the host
// answers a submenu when it is opened.
const openSubmenu = async (title) => {
  await ensureUnlocked();
  const item = popup.locator("#mainMenu li", { has: popup.locator(":scope > .entry", { hasText: title }) }).first();
  if (!(await item.evaluate((li) => li.classList.contains("open")))) await item.locator(":scope > .entry").click();
  await until(`the submenu ${title}`, () => item.evaluate((li) => li.classList.contains("open")));
};
const status = () => popup.locator("#status").textContent();
const clipboardText = async () =>
  (await popup.evaluate(() => chrome.runtime.sendMessage({ target: "worker", type: "readClipboard" }))).result.text;
// Clicks and answers the tab the click opened.
const clickOpening = async (locator) => {
  const [page] = await Promise.all([context.waitForEvent("page", { timeout: 60000 }), locator.click()]);
  return page;
};
const unlock = async (password) => {
  await popup.fill("#password", password);
  await popup.click("#lockOk");
};

await check("a locked popup shows the lock panel", async () => {
  await until("the lock panel", () => visible("#lockPanel"));
  expectEqual(await visible("#main"), false, "menu shown");
});

await check("a wrong password says Invalid password", async () => {
  await unlock("wrong");
  await until("the alert", () => visible("#alert"));
  expectEqual(await popup.locator("#alertText").textContent(), "Invalid password", "alert");
  await popup.click("#alertOk");
  expectEqual(await visible("#lockPanel"), true, "panel still open");
});

let unlockedAt = 0;
relock = async () => {
  await unlock(PASSWORD);
  await until("the main menu", () => visible("#main"));
  unlockedAt = Date.now();
};
await check("the right password opens the menu; the lock time is set to one minute", async () => {
  await unlock(PASSWORD);
  await until("the main menu", () => visible("#main"));
  await openEntry("Security Options...");
  await popup.fill("#optionsPassword", PASSWORD);
  await popup.fill("#lockTime", "1");
  await popup.click("#optionsOk");
  unlockedAt = Date.now();
  await until("the main menu", () => visible("#main"));
  const titles = await menuTitles("#mainMenu");
  expectEqual(titles.slice(1), ["Web Logins...", "Other Record Types...", "New Record", "Security Options...",
    "Auto-Submit Web Logins", "Kevrolin Help"], "main menu");
});

await check("web logins are sorted Alpha, beta, gamma", async () => {
  await openSubmenu("Web Logins...");
  expectEqual(await menuTitles("#mainMenu > li:nth-child(2) > ul"), ["Alpha", "beta", "delta", "gamma"], "web logins");
});

await check("a search in capitals finds a URL and a password", async () => {
  await popup.fill("#search", "GOLD");
  await popup.press("#search", "Enter");
  await until("the search menu", () => visible("#searchMenu"));
  expectEqual(await menuTitles("#searchMenu"), ["Web Logins"], "search menu");
  await popup.locator("#searchMenu .entry", { hasText: "Web Logins" }).click();
  expectEqual(await menuTitles("#searchMenu > li > ul"), ["Alpha", "beta"], "found");
  expectEqual(await popup.inputValue("#search"), "", "search field emptied");
  await popup.evaluate(() => (document.getElementById("searchMenu").hidden = true));
});

await check("a masked field shows ******** and Copy gives the real value", async () => {
  await openSubmenu("Other Record Types...");
  await openSubmenu(/^Locker/);
  const field = popup.locator("#mainMenu .entry", { hasText: "********" });
  const title = await field.textContent();
  if (!/^.+ : \*{8}$/.test(title)) throw new Error(`masked entry: ${title}`);
  const fieldItem = popup.locator("#mainMenu li", { has: popup.locator(":scope > .entry", { hasText: "********" }) });
  await field.click();
  if (SCREENSHOT) {
    await popup.setViewportSize({ width: 340, height: 560 });
    await popup.screenshot({ path: SCREENSHOT });
    await popup.setViewportSize({ width: 800, height: 600 });
  }
  await fieldItem.locator(".entry", { hasText: /^Copy$/ }).click();
  // No clipboard settings stored: the application's minute, as the host answers it.
  await until("Copied", async () => (await status()) === "Copied; cleared in 60 s.");
  expectEqual(await clipboardText(), "s3cret-Locker", "clipboard");
});

await check("a copy without clipboard settings is cleared after the application's minute, and at the lock", async () => {
  const copyLocker = async () => {
    await popup.evaluate(() => (document.getElementById("status").textContent = ""));
    await openSubmenu("Other Record Types...");
    await openSubmenu(/^Locker/);
    const fieldItem = popup.locator("#mainMenu li", { has: popup.locator(":scope > .entry", { hasText: "********" }) });
    if (!(await fieldItem.evaluate((li) => li.classList.contains("open")))) await fieldItem.locator(":scope > .entry").click();
    await fieldItem.locator(".entry", { hasText: /^Copy$/ }).click();
    await until("Copied", async () => (await status()) === "Copied; cleared in 60 s.");
  };
  // The minute passes in 12 s here: a second of the clearing time lasts 200 ms.
  await worker.evaluate(() => chrome.storage.local.set({ clipboardSecondMs: 200 }));
  await copyLocker();
  await until("the clearing", async () => (await clipboardText()) === "", 30000);
  // A real second again, so only the lock can clear this copy in time.
  await worker.evaluate(() => chrome.storage.local.remove("clipboardSecondMs"));
  await copyLocker();
  expectEqual(await clipboardText(), "s3cret-Locker", "clipboard after the second copy");
  await popup.evaluate(() => chrome.runtime.sendMessage({ target: "worker", type: "request", message: "invalidatePass" }));
  await until("the lock panel", () => visible("#lockPanel"), 30000);
  await until("the clearing at the lock", async () => (await clipboardText()) === "", 30000);
  await relock();
});

const alphaUser = "an\"na'\\x";
const alphaPassword = "p\"a'ss\\w0rd \\\"";
await check("fill: the login form after a search form gets the values exactly; auto-submit off posts none", async () => {
  await openSubmenu("Web Logins...");
  const page = await clickOpening(popup.locator("#mainMenu .entry", { hasText: "Alpha" }));
  // "Filled." and not "Filled and submitted.": the page's own answer that it sent nothing.
  await until("Filled.", async () => (await status()) === "Filled.");
  expectEqual(await page.inputValue("#q"), "", "search form untouched");
  expectEqual(await page.inputValue("#user"), alphaUser, "user name");
  expectEqual(await page.inputValue("#pass"), alphaPassword, "password");
  expectEqual(new URL(page.url()).pathname, "/login", "still on the login page");
  expectEqual(posts.length, 0, "posts");
  await page.close();
});

await check("auto-submit on posts the filled form once", async () => {
  await openMainMenuAgain();
  await openEntry("Auto-Submit Web Logins");
  await until("the tick", async () => (await popup.locator(".tick").count()) === 1);
  await openSubmenu("Web Logins...");
  const page = await clickOpening(popup.locator("#mainMenu .entry", { hasText: "Alpha" }));
  await until("the post", () => posts.length === 1).catch(async (e) => {
    throw new Error(`${e.message}; status "${await status()}", page ${page.url()}`);
  });
  // The page has landed on the answer to its post, and the fill said it submitted:
  // a second post would have been sent from the login page before that.
  await until("the answer page", async () =>
    new URL(page.url()).pathname === "/submit" &&
    (await page.locator("body").textContent().catch(() => "")) === "Welcome");
  await until("Filled and submitted.", async () => (await status()) === "Filled and submitted.");
  expectEqual(posts, [{ user: alphaUser, pass: alphaPassword }], "posts");
  await page.close();
  await openEntry("Auto-Submit Web Logins");
  await until("no tick", async () => (await popup.locator(".tick").count()) === 0);
});

await check("a page that never finishes is given up", async () => {
  await openSubmenu("Web Logins...");
  const page = await clickOpening(popup.locator("#mainMenu .entry", { hasText: "beta" }));
  await until("the give-up", async () => /did not finish loading/.test(await status()), 45000);
  expectEqual(await page.locator("#pass").count() ? await page.inputValue("#pass").catch(() => "") : "", "", "password");
  await page.close();
});

await check("a page that ends on another host is not filled", async () => {
  await openSubmenu("Web Logins...");
  const page = await clickOpening(popup.locator("#mainMenu .entry", { hasText: "gamma" }));
  await until("the refusal", async () => /not on the record's site/.test(await status()));
  expectEqual(await page.inputValue("#pass"), "", "password");
  await page.close();
});

await check("a redirect to the same host on another port is not filled", async () => {
  await openSubmenu("Web Logins...");
  const page = await clickOpening(popup.locator("#mainMenu .entry", { hasText: "delta" }));
  await until("the refusal", async () => /not on the record's site/.test(await status()));
  expectEqual(new URL(page.url()).port, String(otherPort), "landed on the other port");
  expectEqual(await page.inputValue("#user"), "", "user name");
  expectEqual(await page.inputValue("#pass"), "", "password");
  await page.close();
});

await check("a process holding the application's name gets no page and its web login fills nothing", async () => {
  const pages = context.pages().length;
  tell(`weblogin ${site}/app-login\t17\t0`);
  await until("the stand-in's answer", () => appEvents.some((e) => e.weblogin));
  expectEqual(appEvents.filter((e) => e.alert).length, 1, "told that nothing can be filled");
  expectEqual(context.pages().length, pages, "no page opened");
  // New Record: the page does not go to it, and the popup says why.
  const page = await context.newPage();
  await page.goto(`${site}/stand-in?session=s3cret`);
  await popup.bringToFront();
  await popup.evaluate(() => (document.getElementById("status").textContent = ""));
  await openEntry("New Record");
  await until("the answer", async () => (await status()) !== "");
  const said = await status();
  if (!/^"New Record" failed: (Another program holds Kevrolin's name|The program holding Kevrolin's name on the session bus could not show that it is Kevrolin)/.test(said))
    throw new Error(`New Record said "${said}"`);
  expectEqual(appEvents.filter((e) => e.action), [], "pages the stand-in got");
  expectEqual(busText.includes("stand-in?session"), false, "the address on the bus");
  await page.close();
});

// The real application on the X server the test runs under (xvfb-run), driven
// as a user with xdotool's keys: unlock, find the record, its context menu's AutoFill.
const xdo = (...args) => spawnSync("xdotool", args, { encoding: "utf8" });
const appWindows = () =>
  realApp ? xdo("search", "--onlyvisible", "--pid", String(realApp.pid), ".").stdout.split("\n").filter(Boolean) : [];
const appWindow = (what, name) =>
  until(what, () => xdo("search", "--onlyvisible", "--name", name).stdout.split("\n").filter(Boolean)[0], 60000);

// A program of the user that becomes a monitor of the bus and reads every
// message's body and every descriptor passed in one.
const monitorLines = [];
let busMonitor = null;
const monitored = (member) => monitorLines.filter((line) => line.member === member);
// Pieces of Alpha's values: its password, its address, its user name.
const holdsAlphaValue = (text) => /w0rd|login\?gold|an\\?"na/.test(text);
let mainWindow = null;
// The record's context menu's AutoFill, by the keyboard: search, Down to the
// first result, the Menu key, AutoFill (the last entry but one).
const autoFill = async (title) => {
  xdo("windowfocus", "--sync", mainWindow);
  xdo("key", "ctrl+f");
  xdo("key", "ctrl+a");
  xdo("type", "--delay", "5", title);
  xdo("key", "Down");
  const shown = appWindows().length;
  xdo("key", "Menu");
  await until("the record's context menu", () => appWindows().length > shown);
  xdo("key", "Up", "Up", "Return");
};
const hostRequest = (message, argument) =>
  popup.evaluate(([message, argument]) => chrome.runtime.sendMessage({ target: "worker", type: "request", message, argument }),
    [message, argument]);

await check("the real application's Web Login: locked, the browser asks for the unlock and fills after it; unlocked, at once; another origin gets nothing", async () => {
  if (!process.env.DISPLAY) throw new Error("no X server: run the test under xvfb-run");
  application.kill();
  await exited(application, "the stand-in application");
  // The list view, whose first row is clicked below.
  const prefs = path.join(process.env.XDG_CONFIG_HOME, "kevrolin", "com.morrowvale.kevrolin.plist");
  const mode = spawnSync("python3", ["-c", `import plistlib,sys
p=plistlib.load(open(sys.argv[1],'rb'))
p['Kevrolin selected display Mode']=1
plistlib.dump(p,open(sys.argv[1],'wb'))`, prefs]);
  expectEqual(mode.status, 0, "display mode set");
  busMonitor = spawn(FIXTURE, ["monitor"], { stdio: ["ignore", "pipe", "inherit"] });
  readline.createInterface({ input: busMonitor.stdout }).on("line", (line) => {
    try {
      monitorLines.push(JSON.parse(line));
    } catch {}
  });
  await until("the bus monitor", () => monitorLines.some((line) => line.monitoring === true));
  realApp = spawn(APP, [], { stdio: ["ignore", "ignore", "inherit"], env: { ...process.env, QT_QPA_PLATFORM: "xcb", ASAN_OPTIONS: "detect_leaks=0" } });
  await until("the host's announcement to the application", () => /member=AnnounceHost/.test(busText), 60000);
  const lockPanel = await appWindow("the application's lock panel", "^Kevrolin$");
  xdo("windowfocus", "--sync", lockPanel);
  xdo("type", "--delay", "5", PASSWORD);
  xdo("key", "Return");
  mainWindow = await appWindow("the application's main window", "^Kevrolin - ");

  // Locked in the browser: a tab of its own asks for the unlock, and so does the popup.
  await hostRequest("invalidatePass");
  await until("the lock panel", () => visible("#lockPanel"));
  const [waiting] = await Promise.all([context.waitForEvent("page", { timeout: 60000 }), autoFill("Alpha")]);
  await until("the unlock request in the tab", async () =>
    (await waiting.locator("#pendingText").textContent().catch(() => "")) === "Unlock Kevrolin to fill this page");
  expectEqual(waiting.url(), `chrome-extension://${EXTENSION_ID}/pending.html#${new URL(waiting.url()).hash.slice(1)}`, "the waiting tab");
  await until("the unlock request in the popup", () => visible("#fillNote"));
  expectEqual(await popup.locator("#fillNote").textContent(), "Unlock Kevrolin to fill this page", "popup");
  const badge = await popup.evaluate(() => chrome.runtime.sendMessage({ target: "worker", type: "badge" }));
  expectEqual(badge.result, { text: "1", title: "Unlock Kevrolin to fill this page" }, "badge");
  await unlock(PASSWORD);
  // That tab, and no other, goes to the record's page and is filled.
  await until("the filled page", async () => (await waiting.inputValue("#pass").catch(() => "")) === alphaPassword, 60000);
  expectEqual(await waiting.inputValue("#user"), alphaUser, "user name");
  expectEqual(await waiting.inputValue("#q"), "", "search form untouched");
  await until("the outcome told to the application", () => monitored("FillFinished").some((line) => /'done'/.test(line.body)));
  await until("the popup's request gone", async () => !(await visible("#fillNote")));
  // Unlocked for the steps below, whatever the machine's pace.
  await hostRequest("setSecurityLockTimeText", "10");
  await waiting.close();

  // Unlocked: in one step, in a new tab at the record's page.
  const [page] = await Promise.all([context.waitForEvent("page", { timeout: 60000 }), autoFill("Alpha")]);
  await until("the filled page", async () => (await page.inputValue("#pass").catch(() => "")) === alphaPassword, 60000);
  expectEqual(page.url().startsWith(`${site}/login`), true, `opened at the record's page (${page.url()})`);
  await until("the application's Fill on the bus", () => /member=Fill/.test(busText));
  await page.close();

  // A record whose page ends on another origin: nothing is filled, and the application hears why.
  const [other] = await Promise.all([context.waitForEvent("page", { timeout: 60000 }), autoFill("gamma")]);
  await until("the failure told to the application", () =>
    monitored("FillFinished").some((line) => /'failed'/.test(line.body) && /'host'/.test(line.body)), 60000);
  expectEqual(await other.inputValue("#pass"), "", "password on another origin");
  // The browser says so too, on that tab's toolbar button.
  const badgeOf = () => worker.evaluate(async (prefix) => {
    const tab = (await chrome.tabs.query({})).find((t) => t.url?.startsWith(prefix));
    return tab ? { text: await chrome.action.getBadgeText({ tabId: tab.id }), title: await chrome.action.getTitle({ tabId: tab.id }) } : null;
  }, `http://localhost:${port}/`);
  await until("the tab's badge", async () => (await badgeOf())?.text === "!");
  expectEqual((await badgeOf()).title, "Kevrolin: the page is not on the record's site; nothing was filled.", "badge title");
  await other.close();
  expectEqual(monitored("Fill").length, 3, "the application's Fill calls the monitor saw");
});

// The native-messaging frames a host wrote: 4-byte length, then JSON.
function frames(bytes) {
  const out = [];
  for (let at = 0; at + 4 <= bytes.length;) {
    const size = bytes.readUInt32LE(at);
    if (at + 4 + size > bytes.length) break;
    try {
      out.push(JSON.parse(bytes.subarray(at + 4, at + 4 + size).toString("utf8")));
    } catch {}
    at += 4 + size;
  }
  return out;
}

await check("a host another program starts with the extension's origin gets no value of a Web Login", async () => {
  if (!mainWindow) throw new Error("the real application is not running");
  const started = spawn(HOST, [`chrome-extension://${EXTENSION_ID}/`], { stdio: ["pipe", "pipe", "ignore"] });
  let out = Buffer.alloc(0);
  started.stdout.on("data", (chunk) => (out = Buffer.concat([out, chunk])));
  const announced = monitored("AnnounceHost").length;
  await until("its announcement", () => monitored("AnnounceHost").length > announced, 60000);
  // Announced last, but locked it can prove nothing: the fill goes to the
  // browser's own host, which proved itself at its unlock.
  const done = monitored("FillFinished").length;
  const [page] = await Promise.all([context.waitForEvent("page", { timeout: 60000 }), autoFill("Alpha")]);
  await until("the fill's end told to the application", () => monitored("FillFinished").length > done, 60000);
  expectEqual(await page.inputValue("#pass"), alphaPassword, "filled by the browser's host");
  await page.close();
  expectEqual(frames(out).filter((frame) => /^fill/.test(frame.event ?? "")).map((frame) => frame.event), [], "what it got");
  expectEqual(holdsAlphaValue(out.toString("utf8")), false, "a value of the record in what it got");
  started.stdin.end();
  await exited(started, "the started host");
});

await check("a bus monitor that reads every message and descriptor saw no value of a Web Login", async () => {
  expectEqual(monitorLines.length > 0 && monitored("Fill").length >= 4, true, "the monitor saw the fills");
  expectEqual(monitored("ProveApplication").length > 0 && monitored("ProveHost").length > 0, true, "the monitor saw the proofs");
  const leaked = monitorLines.filter((line) => holdsAlphaValue(line.body ?? "") || (line.descriptors ?? []).some(holdsAlphaValue));
  expectEqual(leaked.map((line) => line.member), [], "messages with a value");
  for (const line of monitored("Fill")) expectEqual(/^\('\d+', (true|false)\)$/.test(line.body), true, `Fill carries ${line.body}`);
  expectEqual(busText.includes("w0rd"), false, "the password on the bus");
  expectEqual(busText.includes("login?gold"), false, "the address on the bus");
  // Back to a lock time of one minute, counted from now.
  await hostRequest("setSecurityLockTimeText", "1");
  unlockedAt = Date.now();
});

// The real application's record editor ("Record"), when it is shown.
const editorWindow = () =>
  realApp ? xdo("search", "--all", "--onlyvisible", "--pid", String(realApp.pid), "--name", "^Record$").stdout.split("\n").filter(Boolean)[0] : undefined;
// New Record in the popup on a page at that address; what the popup says.
const newRecord = async (address) => {
  const page = await context.newPage();
  await page.goto(address);
  await popup.bringToFront();
  await popup.evaluate(() => (document.getElementById("status").textContent = ""));
  await openEntry("New Record");
  await until("the answer", async () => (await status()) !== "");
  await page.close();
  return status();
};
// The titles of the web logins a search of the host finds.
const webLoginsFound = async (text) => {
  const answer = (await hostRequest("menuForSearchString", text)).result;
  const part = (answer?.menu?.items ?? []).find((item) => item.title === "Web Logins");
  return (part?.submenu?.items ?? []).map((item) => item.title);
};
// The editor that opened for a page gets a title and is saved with Return.
const saveEditorAs = async (title) => {
  const editor = await until("the record editor", editorWindow, 60000);
  xdo("windowfocus", "--sync", editor);
  xdo("type", "--delay", "5", title);
  xdo("key", "Return");
};

await check("New Record: opened in the real application, kept while its editor is open or while it is locked, opened after", async () => {
  if (!mainWindow) throw new Error("the real application is not running");
  await hostRequest("setSecurityLockTimeText", "10");
  expectEqual(await newRecord(`${site}/new-record?x=1`), "Sent to Kevrolin.", "with nothing in the way");
  await until("the record editor", editorWindow, 60000);
  expectEqual(/member=AddWebLogin/.test(busText), true, "AddWebLogin");

  // While that editor is open.
  expectEqual(await newRecord(`${site}/while-editing?y=2`),
    "Kevrolin has a window open: the new record opens when it is closed.", "with the editor open");
  // Another program's DefaultUserChanged does not lock the popup.
  expectEqual(spawnSync("dbus-send", ["--session", "--type=signal", "/com/morrowvale/Kevrolin",
    "com.morrowvale.Kevrolin.DefaultUserChanged"]).status, 0, "dbus-send");
  await saveEditorAs("First Page");
  await until("the first page's record", async () => (await webLoginsFound("new-record?x=1")).includes("First Page"), 60000);
  await saveEditorAs("Second Page");
  await until("the second page's record", async () => (await webLoginsFound("while-editing?y=2")).includes("Second Page"), 60000);
  expectEqual((await hostRequest("lockState")).result?.unlocked, true, "unlocked after the other program's notice");

  // While the application is locked.
  xdo("windowfocus", "--sync", mainWindow);
  xdo("key", "ctrl+l");
  const lockPanel = await appWindow("the application's lock panel", "^Kevrolin$");
  expectEqual(await newRecord(`${site}/while-locked?z=3`),
    "Kevrolin is locked: the new record opens when Kevrolin is unlocked.", "with the application locked");
  expectEqual(editorWindow(), undefined, "an editor over the lock panel");
  xdo("windowfocus", "--sync", lockPanel);
  xdo("type", "--delay", "5", PASSWORD);
  xdo("key", "Return");
  await saveEditorAs("Third Page");
  await until("the third page's record", async () => (await webLoginsFound("while-locked?z=3")).includes("Third Page"), 60000);
  // Back to a lock time of one minute, counted from now.
  await hostRequest("setSecurityLockTimeText", "1");
  unlockedAt = Date.now();
});

await check("the lock returns after the lock time", async () => {
  // Polled until the minute has passed, and for a loaded machine's while beyond it.
  const left = Math.max(0, unlockedAt + 60000 - Date.now());
  await until("the lock panel", () => visible("#lockPanel"), left + 60000);
});

await check("the password goes only to https pages unless the record's URL is http", async () => {
  const { fillDecision } = await import(pathToFileURL(path.join(EXTENSION_DIR, "fill_policy.js")).href);
  const table = [
    ["https://a.example/", "https://a.example/x", { fill: true, password: true }],
    ["https://a.example/", "http://a.example/x", { fill: false, password: false }],
    ["http://a.example:8080/", "http://a.example:8081/x", { fill: false, password: false }],
    ["http://a.example:8080/", "https://a.example:8080/x", { fill: false, password: false }],
    ["https://a.example/", "https://a.example:443/x", { fill: true, password: true }],
    ["https://a.example:8443/", "https://a.example:8443/x", { fill: true, password: true }],
    ["http://a.example/", "http://a.example/x", { fill: true, password: true }],
    ["http://a.example/", "https://a.example/x", { fill: true, password: true }],
    ["https://a.example/", "https://b.example/", { fill: false, password: false }],
    ["javascript:alert(1)", "https://a.example/", { fill: false, password: false }],
  ];
  for (const [record, page, expected] of table) expectEqual(fillDecision(record, page), expected, `${record} -> ${page}`);
});

await check("a user with 65,000 records: unlock, main menu, a submenu and a search", async () => {
  if (realApp && realApp.exitCode === null && realApp.signalCode === null) {
    // Its quit work writes the preferences: let it end before the new user is made.
    realApp.kill();
    await exited(realApp, "the application after SIGTERM");
  }
  const started = Date.now();
  // The popup reads the new current user from the files once it is locked.
  await hostRequest("invalidatePass");
  const made = spawnSync(FIXTURE, ["big", "65000"], { encoding: "utf8", timeout: 600000 });
  if (made.status !== 0) throw new Error(`the records could not be made: ${made.stdout}${made.stderr}${made.error ?? ""}`);
  console.log(`# 65,000 records made in ${Date.now() - started} ms`);
  await until("the lock panel", () => visible("#lockPanel"));
  // The host's answer times as the popup sees them: printed, not judged.
  const timed = (message, argument) => popup.evaluate(async ([message, argument]) => {
    const start = performance.now();
    const answer = await chrome.runtime.sendMessage({ target: "worker", type: "request", message, argument });
    if (answer?.error) throw new Error(answer.error);
    return Math.round(performance.now() - start);
  }, [message, argument]);
  let t = Date.now();
  await unlock(PASSWORD);
  await until("the main menu", () => visible("#main"), 60000);
  console.log(`# unlock and main menu: ${Date.now() - t} ms`);
  // The host's own answer to an unlock, without the popup's drawing and this test's
  // polling: locked again (which drops the file with its key), then unlocked by request.
  await hostRequest("invalidatePass");
  await until("the lock panel", () => visible("#lockPanel"), 10000);
  console.log(`# unlock (the host's answer): ${await timed("unlock", PASSWORD)} ms`);
  // The popup's unlock once more, now that the file's first reading is behind.
  await hostRequest("invalidatePass");
  await until("the lock panel", () => visible("#lockPanel"), 10000);
  t = Date.now();
  await unlock(PASSWORD);
  await until("the main menu", () => visible("#main"), 60000);
  console.log(`# unlock and main menu, again: ${Date.now() - t} ms`);
  console.log(`# main menu: ${await timed("mainMenu")} ms`);
  console.log(`# Web Logins submenu (first page): ${await timed("webLoginsMenu", 0)} ms`);
  console.log(`# Other Record Types submenu (last page): ${await timed("otherRecordsMenu", 162)} ms`);
  console.log(`# search: ${await timed("menuForSearchString", "record 64")} ms`);
  await openSubmenu("Web Logins...");
  const titles = await menuTitles("#mainMenu > li:nth-child(2) > ul");
  expectEqual(titles.slice(0, 2), ["Record 00000", "Record 00002"], "first web logins");
  await openSubmenu("Other Record Types...");
  await popup.fill("#search", "record 6");
  await popup.press("#search", "Enter");
  await until("the search menu", () => visible("#searchMenu"), 60000);
  await popup.locator("#searchMenu .entry", { hasText: "Web Logins" }).click();
  const more = await popup.locator("#searchMenu li.more").first().textContent();
  if (!/^\d+ more, refine the search$/.test(more)) throw new Error(`the capped search says "${more}"`);
  if (SEARCH_SCREENSHOT) {
    await popup.setViewportSize({ width: 340, height: 560 });
    await popup.locator("#searchMenu li.more").first().scrollIntoViewIfNeeded();
    await popup.screenshot({ path: SEARCH_SCREENSHOT });
    await popup.setViewportSize({ width: 800, height: 600 });
  }
  await popup.evaluate(() => (document.getElementById("searchMenu").hidden = true));
});

await check("New Record with no application running says the page was not added", async () => {
  if (realApp && realApp.exitCode === null && realApp.signalCode === null) {
    realApp.kill();
    await exited(realApp, "the application after SIGTERM");
  }
  const page = await context.newPage();
  await page.goto(`${site}/no-application?y=2`);
  await popup.bringToFront();
  await popup.evaluate(() => (document.getElementById("status").textContent = ""));
  await openEntry("New Record");
  await until("the answer", async () => (await status()) !== "");
  expectEqual(await status(), '"New Record" failed: Kevrolin could not be started, so the page was not added.', "status");
  expectEqual(busText.includes("no-application"), false, "the address on the bus");
  await page.close();
});

async function openMainMenuAgain() {
  await popup.locator("#lockButton").click();
  await until("the main menu", () => visible("#main"));
}

await finish(failed === 0 ? 0 : 1);

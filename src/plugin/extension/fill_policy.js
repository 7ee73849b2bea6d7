// What may be filled where, and the function that fills a page. Both are
// plain: the policy is decided before anything runs in the page, and the page
// function gets every value as an argument, never as script text.

// Only http and https pages are opened.
export function openableAddress(address) {
  let url;
  try {
    url = new URL(address);
  } catch {
    return null;
  }
  return url.protocol === "http:" || url.protocol === "https:" ? url : null;
}

// Ports as the browser reports them: empty for the scheme's default.
const defaultPorts = (url) => url.port === "";

// The record's address against the page the tab ended on: filled only when
// the page's origin (scheme, host and port) is the record's, or the page is
// the https form of an http record on the default ports.
export function fillDecision(recordAddress, finalAddress) {
  const record = openableAddress(recordAddress);
  const page = openableAddress(finalAddress);
  if (!record || !page) return { fill: false, password: false };
  const same = record.origin === page.origin;
  const upgraded = record.protocol === "http:" && page.protocol === "https:" && record.hostname === page.hostname &&
    defaultPorts(record) && defaultPorts(page);
  const fill = same || upgraded;
  return { fill, password: fill };
}

// Runs in the page. The login form is the first form in which, at some
// element, at least one text or e-mail field and exactly one password field
// have been counted; its text fields get the user name and its first
// password field the password. With autoSubmit the filled form is submitted.
export function fillLoginForm(expectedOrigin, userName, password, autoSubmit) {
  // The page may have moved on since its address was checked.
  if (location.origin !== expectedOrigin) return { filled: false, reason: "page" };
  const kind = (element) => {
    if (!(element instanceof HTMLInputElement)) return "";
    const type = (element.getAttribute("type") || "text").toLowerCase();
    if (type === "text" || type === "email") return "text";
    return type === "password" ? "password" : "";
  };
  let login = null;
  for (const form of Array.from(document.forms)) {
    let texts = 0;
    let passwords = 0;
    for (const element of Array.from(form.elements)) {
      const k = kind(element);
      if (k === "text") texts += 1;
      else if (k === "password") passwords += 1;
      if (texts >= 1 && passwords === 1) {
        login = form;
        break;
      }
    }
    if (login) break;
  }
  if (!login) return { filled: false, reason: "form" };
  const put = (element, value) => {
    element.focus();
    element.value = value;
    element.dispatchEvent(new Event("input", { bubbles: true }));
    element.dispatchEvent(new Event("change", { bubbles: true }));
  };
  for (const element of Array.from(login.elements)) {
    const k = kind(element);
    if (k === "text") put(element, userName);
    else if (k === "password") {
      if (password !== null) put(element, password);
      break;
    }
  }
  // A form without its password is not sent.
  // As pressing Return would: the page's own checks and handlers run first.
  let submitted = false;
  if (autoSubmit && password !== null) {
    submitted = login.checkValidity();
    if (typeof login.requestSubmit === "function") login.requestSubmit();
    else if (submitted) login.submit();
  }
  return { filled: true, submitted };
}

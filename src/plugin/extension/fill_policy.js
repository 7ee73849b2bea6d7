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

// The record's address against the page the tab ended on: nothing when the
// host differs; the password only to https, or to http when the record's own
// address is http.
export function fillDecision(recordAddress, finalAddress) {
  const record = openableAddress(recordAddress);
  const page = openableAddress(finalAddress);
  if (!record || !page || record.hostname !== page.hostname) return { fill: false, password: false };
  const password = page.protocol === "https:" || record.protocol === "http:";
  return { fill: true, password };
}

// Runs in the page. The login form is the first form in which, at some
// element, at least one text or e-mail field and exactly one password field
// have been counted; its text fields get the user name and its first
// password field the password. With autoSubmit the filled form is submitted.
export function fillLoginForm(expectedHost, expectedProtocol, userName, password, autoSubmit) {
  if (location.hostname !== expectedHost || location.protocol !== expectedProtocol) return { filled: false, reason: "page" };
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

// The tab a Web Login from the application waits in while Kevrolin is locked
// here. It holds nothing of the record; when the fill is dropped it says why.
const fillId = Number(location.hash.slice(1));

chrome.runtime.onMessage.addListener((message) => {
  if (message?.target !== "pending" || message.fillId !== fillId) return;
  document.getElementById("pendingText").textContent = message.text; // plain text
  document.getElementById("pendingHint").hidden = true;
});

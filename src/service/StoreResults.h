#pragma once
// Answers of the item store beyond the service's common codes.

namespace kv {

// addNewItem and replaceItem: the record was stored and saved, but its new
// attachment was not (attachmentError() says why). Storing it again would
// make a second copy: the caller reports it and does not retry.
inline constexpr int kStoredWithoutAttachment = 10;

} // namespace kv

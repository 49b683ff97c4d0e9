// Cancel-Lock and Cancel-Key (RFC 8315): every article posted carries a
// lock made from its Message-ID, and a cancel carries the key that opens
// the lock of the article it withdraws, so a server that checks them lets
// only the poster cancel.
//
// The key of an article is HMAC-SHA256 of its Message-ID under the poster's
// secret; the lock is the SHA-256 of the key. The secret is 32 random bytes
// kept as hexadecimal in MailDir + "NEWS.KEY" (owner only), made at the
// first post. Without a usable secret (the file cannot be written, or it is
// there and damaged: it is left as it is) articles go out without a lock.
#pragma once

#include <string>

// "sha256:" and the base64 lock for the article, or empty without a secret.
std::string CancelLockFor(const std::string& messageId);
// "sha256:" and the base64 key for the article, or empty without a secret.
std::string CancelKeyFor(const std::string& messageId);

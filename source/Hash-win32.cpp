// SHA-256 with Windows' own cryptography (CNG).
#include "Platform-win32.h"

#include <bcrypt.h>

#include <algorithm>

#include "Platform.h"

namespace Platform {

namespace {

// The algorithm's provider, opened once for the program's life (opening it
// costs far more than a hash of a short name) and shared by every thread,
// as CNG allows; nullptr when it cannot be opened.
BCRYPT_ALG_HANDLE Sha256Provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0)
      return BCRYPT_ALG_HANDLE{nullptr};
    return opened;
  }();
  return provider;
}

}  // namespace

struct TSha256::TState {
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~TState() {
    if (hash != nullptr) BCryptDestroyHash(hash);
  }
};

TSha256::TSha256() : state_(std::make_unique<TState>()) {
  const BCRYPT_ALG_HANDLE provider = Sha256Provider();
  if (provider == nullptr ||
      BCryptCreateHash(provider, &state_->hash, nullptr, 0, nullptr, 0, 0) < 0)
    throw EOSError("SHA-256 is not available");
}

TSha256::~TSha256() = default;

void TSha256::Update(const void* bytes, size_t count) {
  // CNG takes at most 4 GiB at once.
  const auto* at = static_cast<const unsigned char*>(bytes);
  while (count > 0) {
    const ULONG piece = static_cast<ULONG>(std::min<size_t>(count, 1u << 30));
    BCryptHashData(state_->hash, const_cast<PUCHAR>(at), piece, 0);
    at += piece;
    count -= piece;
  }
}

std::string TSha256::Digest() {
  unsigned char digest[32];
  BCryptFinishHash(state_->hash, digest, sizeof digest, 0);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

}  // namespace Platform

// SHA-256 with OpenSSL's libcrypto, loaded the first time a hash is made:
// a command that makes none does not pay for loading it (its relocations
// are most of what a command's start costs).
#include <openssl/evp.h>

#include "Platform.h"

namespace Platform {

namespace {

// The functions of libcrypto that the hashes use.
struct TCrypto {
  decltype(&EVP_MD_CTX_new) md_ctx_new = nullptr;
  decltype(&EVP_MD_CTX_free) md_ctx_free = nullptr;
  // Fetched once: naming the algorithm at every hash made OpenSSL look it
  // up again each time, as long as a short name's hash itself.
  const EVP_MD* sha256 = nullptr;
  decltype(&EVP_DigestInit_ex) init = nullptr;
  decltype(&EVP_DigestUpdate) update = nullptr;
  decltype(&EVP_DigestFinal_ex) final = nullptr;
};

TCrypto LoadCrypto() {
  const TSystemLibrary library("libcrypto.so.3", "SHA-256 is not available");
  TCrypto crypto;
  library.Get(crypto.md_ctx_new, "EVP_MD_CTX_new");
  library.Get(crypto.md_ctx_free, "EVP_MD_CTX_free");
  decltype(&EVP_MD_fetch) fetch = nullptr;
  library.Get(fetch, "EVP_MD_fetch");
  crypto.sha256 = fetch(nullptr, "SHA256", nullptr);
  if (crypto.sha256 == nullptr) throw EOSError("SHA-256 is not available");
  library.Get(crypto.init, "EVP_DigestInit_ex");
  library.Get(crypto.update, "EVP_DigestUpdate");
  library.Get(crypto.final, "EVP_DigestFinal_ex");
  return crypto;
}

// libcrypto, loaded once by whichever thread hashes first.
const TCrypto& Crypto() {
  static const TCrypto crypto = LoadCrypto();
  return crypto;
}

}  // namespace

struct TSha256::TState {
  EVP_MD_CTX* context = nullptr;
  ~TState() {
    if (context != nullptr) Crypto().md_ctx_free(context);
  }
};

TSha256::TSha256() : state_(std::make_unique<TState>()) {
  const TCrypto& crypto = Crypto();
  state_->context = crypto.md_ctx_new();
  if (state_->context == nullptr || crypto.init(state_->context, crypto.sha256, nullptr) != 1)
    throw EOSError("SHA-256 is not available");
}

TSha256::~TSha256() = default;

void TSha256::Update(const void* bytes, size_t count) {
  Crypto().update(state_->context, bytes, count);
}

std::string TSha256::Digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  Crypto().final(state_->context, digest, &length);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace Platform

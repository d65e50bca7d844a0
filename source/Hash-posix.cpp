// SHA-256 with OpenSSL's libcrypto.
#include <openssl/evp.h>

#include "Platform.h"

namespace Platform {

struct TSha256::TState {
  EVP_MD_CTX* context = nullptr;
  ~TState() { EVP_MD_CTX_free(context); }
};

TSha256::TSha256() : state_(std::make_unique<TState>()) {
  state_->context = EVP_MD_CTX_new();
  if (state_->context == nullptr ||
      EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1)
    throw EOSError("SHA-256 is not available");
}

TSha256::~TSha256() = default;

void TSha256::Update(const void* bytes, size_t count) {
  EVP_DigestUpdate(state_->context, bytes, count);
}

std::string TSha256::Digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->context, digest, &length);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace Platform

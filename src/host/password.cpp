#include "host/password.h"

#include <crypt.h>
#include <string.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>

#include "host/host.h"

namespace velta::host {

namespace {

constexpr const char* kAttrName = kPasswordAttr;
constexpr char kMethod[] = "$y$";  // yescrypt

// A password folded to one case, in storage that is wiped when it goes.
struct Folded {
  char text[PASSWORD_MAX + 1] = {};
  ~Folded() { explicit_bzero(text, sizeof text); }
};

// false when the password is longer than any password can be.
bool fold(const char* password, Folded& out) {
  int length = 0;
  for (; password[length] != '\0'; ++length) {
    if (length == PASSWORD_MAX) return false;
    char c = password[length];
    out.text[length] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
  }
  out.text[length] = '\0';
  return true;
}

// The hashing state holds what was derived from the password: wiped too.
struct Hashing {
  struct crypt_data data;
  Hashing() { std::memset(&data, 0, sizeof data); }
  ~Hashing() { explicit_bzero(&data, sizeof data); }
  const char* hash(const char* phrase, const char* setting) {
    return crypt_rn(phrase, setting, &data, sizeof data);
  }
};

// Compares every byte, so that the time taken does not tell where two
// hashes part.
bool same_text(const char* a, const char* b) {
  const std::size_t length = std::strlen(a);
  if (length != std::strlen(b)) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < length; ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

}  // namespace

namespace {

std::int16_t check(const AtName* at, int fd, const char* password) {
  char stored[CRYPT_OUTPUT_SIZE + 1];
  ssize_t n = fd >= 0 ? ::fgetxattr(fd, kAttrName, stored, CRYPT_OUTPUT_SIZE)
                      : get_xattr(*at, kAttrName, stored, CRYPT_OUTPUT_SIZE);
  if (n < 0) {
    if (errno == ENODATA || errno == ENOTSUP || errno == ENOENT || errno == ENOTDIR) return 0;
    // A value too long for any hash still means the file carries a password.
    return errno == ERANGE ? -ERR_INVALID_PASSWORD : -ERR_ACCESS_DENIED;
  }
  stored[n] = '\0';  // stored without its NUL
  if (password == nullptr || password[0] == '\0') return -ERR_INVALID_PASSWORD;
  Folded folded;
  if (!fold(password, folded)) return -ERR_INVALID_PASSWORD;
  // A stored value that is no hash of ours matches no password.
  if (std::strncmp(stored, kMethod, sizeof kMethod - 1) != 0) return -ERR_INVALID_PASSWORD;
  Hashing hashing;
  const char* hash = hashing.hash(folded.text, stored);
  return hash != nullptr && same_text(hash, stored) ? 0 : -ERR_INVALID_PASSWORD;
}

}  // namespace

std::int16_t check_password(const AtName& at, const char* password) {
  return check(&at, -1, password);
}

std::int16_t check_password_of(int fd, const char* password) {
  return check(nullptr, fd, password);
}

std::int16_t store_password(int fd, const char* password) {
  if (password == nullptr || password[0] == '\0') return 0;
  Folded folded;
  if (!fold(password, folded)) return -ERR_ACCESS_DENIED;
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // No random bytes given: the library takes them from the system.
  if (crypt_gensalt_rn(kMethod, 0, nullptr, 0, setting, sizeof setting) == nullptr) {
    return -ERR_ACCESS_DENIED;
  }
  Hashing hashing;
  const char* hash = hashing.hash(folded.text, setting);
  if (hash == nullptr || std::strncmp(hash, kMethod, sizeof kMethod - 1) != 0) {
    return -ERR_ACCESS_DENIED;
  }
  if (::fsetxattr(fd, kAttrName, hash, std::strlen(hash), 0) != 0) return -ERR_ACCESS_DENIED;
  return 0;
}

}  // namespace velta::host

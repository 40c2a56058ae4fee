#pragma once

// A SHA-256 digest fed piece by piece, for the readers of this module that hash what they read.

#include <cstddef>
#include <memory>
#include <string>

namespace corvantis::media_io::detail {

class Sha256Stream {
 public:
  Sha256Stream();
  Sha256Stream(Sha256Stream&&) noexcept;
  Sha256Stream& operator=(Sha256Stream&&) noexcept;
  ~Sha256Stream();

  // False when the digest could not be set up (no memory).
  bool ready() const;
  void add(const void* bytes, std::size_t size);
  // The digest of everything added, as 64 lower-case hexadecimal characters; only once.
  std::string finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace corvantis::media_io::detail

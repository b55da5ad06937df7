// Helpers of the in-process fuzz targets, which call one piece of the
// processor directly: the input split into NUL-separated fields, builtin
// argument vectors made of them, and an expansion buffer.
#ifndef QD_FUZZ_UNIT_H
#define QD_FUZZ_UNIT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ground/diag.h"
#include "ground/types.h"

/// The input split at its NUL bytes (n NULs give n + 1 fields).
inline std::vector<std::string> split_fields(const uint8_t *data, size_t size) {
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < size; i++) {
    if (data[i] == '\0')
      fields.emplace_back();
    else
      fields.back() += static_cast<char>(data[i]);
  }
  return fields;
}

/// The argument vector of a builtin call: argv[0] the name, then the
/// arguments, all text. The strings must outlive the object.
class call_args {
 public:
  call_args(const char *name, const std::vector<std::string> &args) {
    add(name);
    for (const std::string &a : args) add(a.c_str());
    for (token_data &td : data_) pointers_.push_back(&td);
  }
  int argc() const { return static_cast<int>(pointers_.size()); }
  token_data **argv() { return pointers_.data(); }

 private:
  void add(const char *text) {
    token_data td;
    td.type = TOKEN_TEXT;
    td.text = const_cast<char *>(text);
    td.length = strlen(text);
    td.func = nullptr;
    data_.push_back(td);
  }
  std::vector<token_data> data_;
  std::vector<token_data *> pointers_;
};

/// An expansion buffer for one call, released at the end of its scope.
class expansion {
 public:
  expansion() { obstack_init(&obs_); }
  ~expansion() { obstack_free(&obs_, nullptr); }
  expansion(const expansion &) = delete;
  expansion &operator=(const expansion &) = delete;
  obstack *get() { return &obs_; }
  /// The text appended since the buffer was made (or last taken).
  std::string take() {
    std::string s(static_cast<const char *>(obstack_base(&obs_)), obstack_object_size(&obs_));
    obstack_1grow(&obs_, '\0');
    obstack_finish(&obs_);
    return s;
  }

 private:
  obstack obs_;
};

#endif

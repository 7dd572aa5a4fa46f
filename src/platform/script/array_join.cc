// Array.prototype.join (and with it Array.prototype.toString) in time linear
// in the length of the result.
//
// The interpreter's own join concatenates a growing text every few thousand
// elements, which makes `new Array(1e8 + 1).join('x')` run for the better
// part of an hour inside native code where no time-out reaches it. This one
// writes into one growing buffer, skips the holes of sparse arrays without
// visiting them, and stops with the time-out.
#include <algorithm>
#include <cstring>

#include "platform/script/engine.h"

extern "C" duk_bool_t zep_script_timeout_check(void* udata);

namespace zep::script {

namespace {

// The text being built, in a dynamic buffer of the heap (so that an error
// thrown on the way leaves nothing behind).
struct Out {
  duk_idx_t buf;
  size_t used;
  size_t cap;
  char* p;
  void* heap;  // the heap's user data, for the time-out check
  size_t since_check;
};

void CheckTime(duk_context* ctx, Out* o, size_t work) {
  o->since_check += work + 1;
  if (o->since_check < (size_t{1} << 16)) return;
  o->since_check = 0;
  if (zep_script_timeout_check(o->heap)) ThrowUnsafe(ctx, DUK_ERR_RANGE_ERROR, "execution timeout");
}

char* Reserve(duk_context* ctx, Out* o, size_t n) {
  if (n > SIZE_MAX - o->used) ThrowUnsafe(ctx, DUK_ERR_RANGE_ERROR, "text too long");
  if (o->used + n > o->cap) {
    size_t cap =
        std::max({o->cap > SIZE_MAX / 2 ? SIZE_MAX : o->cap * 2, o->used + n, size_t{256}});
    o->p = static_cast<char*>(duk_resize_buffer(ctx, o->buf, cap));
    o->cap = cap;
  }
  char* at = o->p + o->used;
  o->used += n;
  return at;
}

void Append(duk_context* ctx, Out* o, const char* s, size_t n) {
  if (n == 0) return;
  std::memcpy(Reserve(ctx, o, n), s, n);
}

// `count` separators in a row.
void AppendSeparators(duk_context* ctx, Out* o, const char* sep, size_t sep_len, size_t count) {
  if (sep_len == 0 || count == 0) return;
  while (count > 0) {
    size_t chunk = std::min(count, size_t{1} << 20);
    if (chunk > SIZE_MAX / sep_len) ThrowUnsafe(ctx, DUK_ERR_RANGE_ERROR, "text too long");
    char* at = Reserve(ctx, o, chunk * sep_len);
    if (sep_len == 1) {
      std::memset(at, sep[0], chunk);
    } else {
      for (size_t i = 0; i < chunk; ++i) std::memcpy(at + i * sep_len, sep, sep_len);
    }
    count -= chunk;
    CheckTime(ctx, o, chunk * sep_len);
  }
}

// The element text of the value at the top (empty for undefined and null);
// pops it.
void AppendValue(duk_context* ctx, Out* o) {
  if (!duk_is_null_or_undefined(ctx, -1)) {
    size_t n = 0;
    const char* s = duk_to_lstring(ctx, -1, &n);
    Append(ctx, o, s, n);
    CheckTime(ctx, o, n);
  }
  duk_pop(ctx);
}

bool HasIndexKeys(duk_context* ctx, duk_idx_t obj) {
  duk_enum(
      ctx, obj,
      DUK_ENUM_OWN_PROPERTIES_ONLY | DUK_ENUM_INCLUDE_NONENUMERABLE | DUK_ENUM_ARRAY_INDICES_ONLY);
  bool any = false;
  while (!any && duk_next(ctx, -1, 0)) {
    // The enumeration of an array's non-enumerable keys names "length" too.
    any = std::strcmp(duk_get_string(ctx, -1), "length") != 0;
    duk_pop(ctx);
  }
  duk_pop(ctx);
  return any;
}

// Whether holes can be skipped: a true array whose prototypes are the
// original Array.prototype and Object.prototype, neither with elements of
// its own, and which looks mostly empty at a few places along its length.
bool LooksSparse(duk_context* ctx, Engine& engine, duk_idx_t obj, uint32_t len) {
  if (len < 4096 || !duk_is_array(ctx, obj)) return false;
  duk_get_prototype(ctx, obj);
  bool plain = duk_get_heapptr(ctx, -1) == engine.array_prototype && !HasIndexKeys(ctx, -1);
  if (plain) {
    duk_get_prototype(ctx, -1);
    plain = duk_get_heapptr(ctx, -1) == engine.object_prototype && !HasIndexKeys(ctx, -1);
    duk_pop(ctx);
  }
  duk_pop(ctx);
  if (!plain) return false;
  int holes = 0;
  constexpr int kSamples = 16;
  for (int i = 0; i < kSamples; ++i) {
    auto k = static_cast<uint32_t>(static_cast<uint64_t>(len - 1) * i / (kSamples - 1));
    if (!duk_has_prop_index(ctx, obj, k)) ++holes;
  }
  return holes > kSamples / 2;
}

duk_ret_t ArrayJoin(duk_context* ctx) {
  duk_set_top(ctx, 1);  // [separator]
  duk_push_this(ctx);
  duk_to_object(ctx, 1);  // [separator object]
  duk_get_prop_string(ctx, 1, "length");
  uint32_t len = duk_to_uint32(ctx, -1);
  duk_pop(ctx);
  if (duk_is_undefined(ctx, 0)) {
    duk_push_string(ctx, ",");
    duk_replace(ctx, 0);
  }
  size_t sep_len = 0;
  const char* sep = duk_to_lstring(ctx, 0, &sep_len);

  duk_memory_functions funcs;
  duk_get_memory_functions(ctx, &funcs);
  duk_push_dynamic_buffer(ctx, 0);
  Out out{duk_get_top_index(ctx), 0, 0, nullptr, funcs.udata, 0};

  if (LooksSparse(ctx, Engine::Of(ctx), 1, len)) {
    // The elements there are, in index order; separators in between.
    duk_enum(ctx, 1,
             DUK_ENUM_OWN_PROPERTIES_ONLY | DUK_ENUM_INCLUDE_NONENUMERABLE |
                 DUK_ENUM_ARRAY_INDICES_ONLY | DUK_ENUM_SORT_ARRAY_INDICES);
    uint32_t next = 0;              // the first index not yet written
    while (duk_next(ctx, -1, 1)) {  // [... enum key value]
      if (std::strcmp(duk_get_string(ctx, -2), "length") == 0) {
        duk_pop_2(ctx);
        continue;
      }
      uint32_t k = duk_to_uint32(ctx, -2);
      if (k >= len) {
        duk_pop_2(ctx);
        break;
      }
      // Index j > 0 has a separator before it: the holes next..k-1, then k.
      AppendSeparators(ctx, &out, sep, sep_len, k - next + 1 - (next == 0 ? 1 : 0));
      next = k + 1;
      AppendValue(ctx, &out);
      duk_pop(ctx);  // the key
    }
    duk_pop(ctx);  // the enumerator
    if (next < len) AppendSeparators(ctx, &out, sep, sep_len, len - next - (next == 0 ? 1 : 0));
  } else {
    for (uint32_t k = 0; k < len; ++k) {
      if (k > 0) Append(ctx, &out, sep, sep_len);
      duk_get_prop_index(ctx, 1, k);
      AppendValue(ctx, &out);
    }
  }
  duk_resize_buffer(ctx, out.buf, out.used);
  duk_buffer_to_string(ctx, out.buf);
  return 1;
}

}  // namespace

void InstallArrayJoinUnsafe(duk_context* ctx, Engine& engine) {
  duk_push_heapptr(ctx, engine.array_prototype);
  duk_push_string(ctx, "join");
  duk_push_c_function(ctx, ArrayJoin, 1);
  duk_def_prop(ctx, -3,
               DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_CLEAR_ENUMERABLE |
                   DUK_DEFPROP_SET_CONFIGURABLE);
  duk_pop(ctx);
}

}  // namespace zep::script

/* zepproc: the C interface.
 *
 * Hosts in any language drive zepproc late-bound through this header: create an
 * object by programmatic identifier, look members up by name, call them with
 * variants, and connect event sinks. Plugin libraries implement the same shapes.
 * Objects live on the thread that created them; a call from another thread
 * fails with 0x8001010E. No C++ exception ever crosses this interface: a failure
 * is a result code, with the details of an automation error in zep_excepinfo.
 */
#ifndef ZEPPROC_ZEPPROC_H_
#define ZEPPROC_ZEPPROC_H_

#include <stdint.h>

#include "zepproc/export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t ZEP_HRESULT; /* 0 = S_OK, 1 = S_FALSE, < 0 failure */
/* failures use the OLE values: 0x80020003 member not found, 0x80020005 type mismatch,
   0x80020006 unknown name, 0x80020009 exception (details in zep_excepinfo),
   0x8002000E bad parameter count, 0x80040154 class not registered, 0x80004001 not impl */

enum {
  ZEP_VT_EMPTY = 0,
  ZEP_VT_NULL = 1,
  ZEP_VT_I2 = 2,
  ZEP_VT_I4 = 3,
  ZEP_VT_R4 = 4,
  ZEP_VT_R8 = 5,
  ZEP_VT_DATE = 7,
  ZEP_VT_BSTR = 8,
  ZEP_VT_DISPATCH = 9,
  ZEP_VT_ERROR = 10,
  ZEP_VT_BOOL = 11,
  ZEP_VT_VARIANT = 12,
  ZEP_VT_BYREF = 0x4000
};

typedef struct zep_dispatch zep_dispatch;
typedef struct zep_variant {
  uint16_t vt;
  union {
    int16_t iVal;
    int32_t lVal;
    float fltVal;
    double dblVal;
    double date;     /* days since 30 December 1899 */
    int16_t boolVal; /* -1 true, 0 false */
    int32_t scode;
    char* bstrVal;          /* UTF-8 text from zep_string_alloc*, owned by the variant */
    zep_dispatch* pdispVal; /* counted reference */
    void* byref;            /* with ZEP_VT_BYREF: points at the typed value */
  };
} zep_variant;

typedef struct zep_excepinfo {
  int32_t scode;                         /* the error number, e.g. 0x80040002 */
  char *source, *description, *helpfile; /* UTF-8, owned */
  uint32_t helpcontext;
} zep_excepinfo;

enum {
  ZEP_DISPATCH_METHOD = 1,
  ZEP_DISPATCH_PROPERTYGET = 2,
  ZEP_DISPATCH_PROPERTYPUT = 4,
  ZEP_DISPATCH_PROPERTYPUTREF = 8
};

typedef struct zep_dispatch_vtbl {
  uint32_t (*AddRef)(zep_dispatch* self);
  uint32_t (*Release)(zep_dispatch* self);
  ZEP_HRESULT (*GetIDsOfNames)(zep_dispatch* self, const char* name, int32_t* dispid);
  /* args in declaration order (left to right); for a property put the value is the
     last argument; omitted trailing optional arguments take their defaults; a
     by-reference parameter is passed as ZEP_VT_BYREF | its type */
  /* clang-format 14 does not settle on a layout for this member */
  /* clang-format off */
  ZEP_HRESULT (*Invoke)(zep_dispatch* self, int32_t dispid, uint16_t flags, zep_variant* args,
                        uint32_t nargs, zep_variant* result, zep_excepinfo* excepinfo);
  /* clang-format on */
} zep_dispatch_vtbl;
struct zep_dispatch {
  const zep_dispatch_vtbl* vtbl;
};

/* conventions: a null object is ZEP_VT_DISPATCH with a null pointer; a method with no
   result leaves ZEP_VT_EMPTY; a callee that replaces a by-reference object releases the
   old reference and stores a counted reference to the new one.
   Enumeration: `NewEnum` returns an enumerator, itself a zep_dispatch, with the methods
   Next (dispatch id 1: S_OK and the next element in `result`, or S_FALSE and EMPTY when
   none is left), Skip (2, one count argument), Reset (3) and Clone (4). */

/* creation by programmatic identifier ("ZEPPROC.Application", or a registered plugin) */
ZEPPROC_API ZEP_HRESULT zep_create_object(const char* progid, zep_dispatch** out);

/* events: the sink's Invoke is called with ZEP_DISPATCH_METHOD, the event's dispatch
   id and its arguments; by-reference parameters arrive as ZEP_VT_BYREF so that the
   sink can change them */
ZEPPROC_API ZEP_HRESULT zep_advise(zep_dispatch* source, zep_dispatch* sink, uint32_t* cookie);
ZEPPROC_API ZEP_HRESULT zep_unadvise(zep_dispatch* source, uint32_t cookie);

/* the type library, readable: member `index` (from 0, in function-table order) of
   an interface ("_Application", "__Tasks", "ExternalLink", ...); S_FALSE past the end */
typedef struct zep_member_info {
  const char* name;
  int32_t dispid;
  uint16_t kind; /* ZEP_DISPATCH_* of the accessor; 1 for methods and events */
  uint16_t param_count, optional_count;
} zep_member_info;
ZEPPROC_API ZEP_HRESULT zep_typelib_member(const char* interface_name, uint32_t index,
                                           zep_member_info* out);
ZEPPROC_API ZEP_HRESULT zep_typelib_enum(const char* enum_name, uint32_t index, const char** name,
                                         int32_t* value);
/* parameter `param_index` (from 0, in declaration order) of member `member_index` of
   an interface: its name, its type (ZEP_VT_*, or'ed with ZEP_VT_BYREF when passed by
   reference; ZEP_VT_VARIANT for any), whether it may be omitted, and the text of the
   value an omitted one takes (null: the empty value of its type). S_FALSE past the
   last parameter. The texts belong to the library. */
typedef struct zep_param_info {
  const char* name;
  uint16_t vt;
  uint16_t optional;
  const char* default_text;
} zep_param_info;
ZEPPROC_API ZEP_HRESULT zep_typelib_param(const char* interface_name, uint32_t member_index,
                                          uint32_t param_index, zep_param_info* out);

ZEPPROC_API void zep_variant_clear(zep_variant* v);
ZEPPROC_API void zep_excepinfo_clear(zep_excepinfo* e);
/* texts are counted like automation strings: the byte length is stored in the four
   bytes before the returned pointer, so a text may hold NUL characters (a profile
   section does); a NUL also follows the last byte */
ZEPPROC_API char* zep_string_alloc(const char* utf8);
ZEPPROC_API char* zep_string_alloc_len(const char* utf8, uint32_t len);
ZEPPROC_API uint32_t zep_string_len(const char* text);
ZEPPROC_API void zep_string_free(char* text);

/* library entry points, as a Linux in-process server */
ZEPPROC_API ZEP_HRESULT DllRegisterServer(void); /* writes this library's class registrations */
ZEPPROC_API ZEP_HRESULT DllUnregisterServer(void);
/* clsid as "{GUID}" text */
ZEPPROC_API ZEP_HRESULT DllGetClassObject(const char* clsid, const char* iid, void** ppv);
ZEPPROC_API ZEP_HRESULT DllCanUnloadNow(void); /* S_OK when no object is alive */

#ifdef __cplusplus
}
#endif

#endif /* ZEPPROC_ZEPPROC_H_ */

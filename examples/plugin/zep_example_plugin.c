/* An example zepproc plugin: a shared library, written in plain C against
 * zepproc.h alone, that makes two classes creatable by identifier.
 *
 *   ZepExample.Recorder  Start, Fail, Label (read/write), Add(a, [b = 1])
 *   ZepExample.NoStart   Name (read-only); it has no Start on purpose
 *
 * zepproc loads the library named by a class registration, calls
 * DllGetClassObject with the class id, and calls CreateInstance (dispatch id 1)
 * on the class object it gets. Every object here is a zep_dispatch: a pointer
 * to a function table followed by the object's own data. Texts handed to the
 * caller are allocated with zep_string_alloc, which the hosting process
 * provides; the caller frees them.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "zepproc/zepproc.h"

#define S_OK 0
#define E_POINTER ((ZEP_HRESULT)0x80004003u)
#define E_OUTOFMEMORY ((ZEP_HRESULT)0x8007000Eu)
#define DISP_E_MEMBERNOTFOUND ((ZEP_HRESULT)0x80020003u)
#define DISP_E_PARAMNOTFOUND ((ZEP_HRESULT)0x80020004u)
#define DISP_E_TYPEMISMATCH ((ZEP_HRESULT)0x80020005u)
#define DISP_E_UNKNOWNNAME ((ZEP_HRESULT)0x80020006u)
#define DISP_E_EXCEPTION ((ZEP_HRESULT)0x80020009u)
#define DISP_E_OVERFLOW ((ZEP_HRESULT)0x8002000Au)
#define DISP_E_BADPARAMCOUNT ((ZEP_HRESULT)0x8002000Eu)
#define CLASS_E_CLASSNOTAVAILABLE ((ZEP_HRESULT)0x80040111u)

#define RECORDER_CLSID "{6A1D3E52-0F6B-4C8E-9D2B-5E4B3A2C1D01}"
#define NOSTART_CLSID "{6A1D3E52-0F6B-4C8E-9D2B-5E4B3A2C1D02}"

/* Objects live on the thread that created them, so plain counters suffice. */
static long g_live_objects;

/* ---- one object layout for every class -------------------------------- */

typedef struct Object {
  zep_dispatch base; /* first, so that a zep_dispatch* is an Object* */
  uint32_t refs;
  char* label;                    /* Recorder: the Label property */
  const zep_dispatch_vtbl* makes; /* class objects: the class they create */
} Object;

static Object* NewObject(const zep_dispatch_vtbl* vtbl) {
  Object* o = calloc(1, sizeof *o);
  if (o == NULL) return NULL;
  o->base.vtbl = vtbl;
  o->refs = 1;
  ++g_live_objects;
  return o;
}

static uint32_t AddRef(zep_dispatch* self) { return ++((Object*)self)->refs; }

static uint32_t Release(zep_dispatch* self) {
  Object* o = (Object*)self;
  uint32_t left = --o->refs;
  if (left == 0) {
    zep_string_free(o->label);
    free(o);
    --g_live_objects;
  }
  return left;
}

/* ---- helpers for Invoke --------------------------------------------------- */

typedef struct Member {
  const char* name;
  int32_t dispid;
} Member;

static ZEP_HRESULT FindName(const Member* members, const char* name, int32_t* dispid) {
  if (name == NULL || dispid == NULL) return E_POINTER;
  for (; members->name != NULL; ++members) {
    if (strcasecmp(members->name, name) == 0) {
      *dispid = members->dispid;
      return S_OK;
    }
  }
  *dispid = -1;
  return DISP_E_UNKNOWNNAME;
}

/* Fills the exception record and returns the code that says "look at it". */
static ZEP_HRESULT Raise(zep_excepinfo* ex, int32_t scode, const char* source,
                         const char* description) {
  if (ex != NULL) {
    ex->scode = scode;
    ex->source = zep_string_alloc(source);
    ex->description = zep_string_alloc(description);
    ex->helpfile = NULL;
    ex->helpcontext = 0;
  }
  return DISP_E_EXCEPTION;
}

/* Reads a whole number from an argument: I2, I4, Boolean or a whole R8,
   directly or by reference. */
static ZEP_HRESULT ArgToI4(const zep_variant* v, int32_t* out) {
  if ((v->vt & ZEP_VT_BYREF) && v->byref == NULL) return DISP_E_TYPEMISMATCH;
  if (v->vt == (ZEP_VT_BYREF | ZEP_VT_VARIANT)) return ArgToI4(v->byref, out);
  const void* p = (v->vt & ZEP_VT_BYREF) ? v->byref : (const void*)&v->iVal;
  switch (v->vt & ~ZEP_VT_BYREF) {
    case ZEP_VT_I2:
    case ZEP_VT_BOOL:
      *out = *(const int16_t*)p;
      return S_OK;
    case ZEP_VT_I4:
      *out = *(const int32_t*)p;
      return S_OK;
    case ZEP_VT_R8: {
      double d = *(const double*)p;
      if (!(d >= INT32_MIN && d <= INT32_MAX)) return DISP_E_OVERFLOW;
      if (d != (double)(int32_t)d) return DISP_E_TYPEMISMATCH;
      *out = (int32_t)d;
      return S_OK;
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

static int IsMissing(const zep_variant* v) {
  return v->vt == ZEP_VT_ERROR && v->scode == DISP_E_PARAMNOTFOUND;
}

/* ---- ZepExample.Recorder -------------------------------------------------- */

enum { kStart = 1, kFail = 2, kLabel = 3, kAdd = 4 };
static const Member kRecorderMembers[] = {
    {"Start", kStart}, {"Fail", kFail}, {"Label", kLabel}, {"Add", kAdd}, {NULL, 0}};

static ZEP_HRESULT RecorderIds(zep_dispatch* self, const char* name, int32_t* dispid) {
  (void)self;
  return FindName(kRecorderMembers, name, dispid);
}

/* Start: appends "Start" and a line feed to $ZEP_EXAMPLE_LOG when it is set. */
static ZEP_HRESULT RecorderStart(zep_excepinfo* ex) {
  const char* path = getenv("ZEP_EXAMPLE_LOG");
  if (path == NULL || *path == '\0') return S_OK;
  FILE* f = fopen(path, "a");
  if (f == NULL) {
    char why[512];
    snprintf(why, sizeof why, "Cannot open the log file '%s'", path);
    return Raise(ex, (int32_t)0x80040998u, "ZepExample.Recorder", why);
  }
  fputs("Start\n", f);
  fclose(f);
  return S_OK;
}

static ZEP_HRESULT RecorderInvoke(zep_dispatch* self, int32_t dispid, uint16_t flags,
                                  zep_variant* args, uint32_t nargs, zep_variant* result,
                                  zep_excepinfo* ex) {
  Object* o = (Object*)self;
  const uint16_t call = ZEP_DISPATCH_METHOD | ZEP_DISPATCH_PROPERTYGET;
  const uint16_t put = ZEP_DISPATCH_PROPERTYPUT | ZEP_DISPATCH_PROPERTYPUTREF;
  if (result != NULL) result->vt = ZEP_VT_EMPTY;
  if (nargs > 0 && args == NULL) return E_POINTER;

  switch (dispid) {
    case kStart:
      if (!(flags & call)) return DISP_E_MEMBERNOTFOUND;
      if (nargs != 0) return DISP_E_BADPARAMCOUNT;
      return RecorderStart(ex);

    case kFail:
      if (!(flags & call)) return DISP_E_MEMBERNOTFOUND;
      if (nargs != 0) return DISP_E_BADPARAMCOUNT;
      return Raise(ex, (int32_t)0x80040999u, "ZepExample.Recorder",
                   "The example failed on purpose");

    case kLabel:
      if (flags & put) {
        if (nargs != 1) return DISP_E_BADPARAMCOUNT;
        const zep_variant* v = &args[0];
        char* const* text = v->vt == ZEP_VT_BSTR                    ? &v->bstrVal
                            : v->vt == (ZEP_VT_BYREF | ZEP_VT_BSTR) ? v->byref
                                                                    : NULL;
        if (text == NULL) return DISP_E_TYPEMISMATCH;
        char* copy = zep_string_alloc_len(*text, zep_string_len(*text));
        if (copy == NULL) return E_OUTOFMEMORY;
        zep_string_free(o->label);
        o->label = copy;
        return S_OK;
      }
      if (!(flags & call)) return DISP_E_MEMBERNOTFOUND;
      if (nargs != 0) return DISP_E_BADPARAMCOUNT;
      if (result != NULL) {
        result->vt = ZEP_VT_BSTR;
        result->bstrVal = zep_string_alloc_len(o->label, zep_string_len(o->label));
      }
      return S_OK;

    case kAdd: {
      if (!(flags & call)) return DISP_E_MEMBERNOTFOUND;
      if (nargs < 1 || nargs > 2) return DISP_E_BADPARAMCOUNT;
      if (IsMissing(&args[0])) return DISP_E_BADPARAMCOUNT; /* a is required */
      int32_t a, b = 1;                                     /* b is optional */
      ZEP_HRESULT hr = ArgToI4(&args[0], &a);
      if (hr == S_OK && nargs == 2 && !IsMissing(&args[1])) hr = ArgToI4(&args[1], &b);
      if (hr != S_OK) return hr;
      int64_t sum = (int64_t)a + b;
      if (sum < INT32_MIN || sum > INT32_MAX) return DISP_E_OVERFLOW;
      if (result != NULL) {
        result->vt = ZEP_VT_I4;
        result->lVal = (int32_t)sum;
      }
      return S_OK;
    }

    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

static const zep_dispatch_vtbl kRecorderVtbl = {AddRef, Release, RecorderIds, RecorderInvoke};

/* ---- ZepExample.NoStart ----------------------------------------------------- */

static const Member kNoStartMembers[] = {{"Name", 1}, {NULL, 0}};

static ZEP_HRESULT NoStartIds(zep_dispatch* self, const char* name, int32_t* dispid) {
  (void)self;
  return FindName(kNoStartMembers, name, dispid);
}

static ZEP_HRESULT NoStartInvoke(zep_dispatch* self, int32_t dispid, uint16_t flags,
                                 zep_variant* args, uint32_t nargs, zep_variant* result,
                                 zep_excepinfo* ex) {
  (void)self, (void)args, (void)ex;
  if (result != NULL) result->vt = ZEP_VT_EMPTY;
  if (dispid != 1 || !(flags & ZEP_DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
  if (nargs != 0) return DISP_E_BADPARAMCOUNT;
  if (result != NULL) {
    result->vt = ZEP_VT_BSTR;
    result->bstrVal = zep_string_alloc("ZepExample.NoStart");
  }
  return S_OK;
}

static const zep_dispatch_vtbl kNoStartVtbl = {AddRef, Release, NoStartIds, NoStartInvoke};

/* ---- class objects: CreateInstance (dispatch id 1) ------------------------------ */

static const Member kFactoryMembers[] = {{"CreateInstance", 1}, {NULL, 0}};

static ZEP_HRESULT FactoryIds(zep_dispatch* self, const char* name, int32_t* dispid) {
  (void)self;
  return FindName(kFactoryMembers, name, dispid);
}

static ZEP_HRESULT FactoryInvoke(zep_dispatch* self, int32_t dispid, uint16_t flags,
                                 zep_variant* args, uint32_t nargs, zep_variant* result,
                                 zep_excepinfo* ex) {
  (void)args, (void)ex;
  if (result != NULL) result->vt = ZEP_VT_EMPTY;
  if (dispid != 1 || !(flags & ZEP_DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  if (nargs != 0) return DISP_E_BADPARAMCOUNT;
  if (result == NULL) return E_POINTER;
  Object* made = NewObject(((Object*)self)->makes);
  if (made == NULL) return E_OUTOFMEMORY;
  result->vt = ZEP_VT_DISPATCH;
  result->pdispVal = &made->base; /* the caller owns the one reference */
  return S_OK;
}

static const zep_dispatch_vtbl kFactoryVtbl = {AddRef, Release, FactoryIds, FactoryInvoke};

/* ---- library entry points ------------------------------------------------------- */

/* Class ids compare without regard to case or surrounding braces. */
static int SameClsid(const char* a, const char* b) {
  if (*a == '{') ++a;
  if (*b == '{') ++b;
  size_t la = strcspn(a, "}"), lb = strcspn(b, "}");
  return la == lb && strncasecmp(a, b, la) == 0;
}

ZEP_HRESULT DllGetClassObject(const char* clsid, const char* iid, void** ppv) {
  (void)iid; /* class objects answer only through their dispatch interface */
  if (clsid == NULL || ppv == NULL) return E_POINTER;
  *ppv = NULL;
  const zep_dispatch_vtbl* makes = SameClsid(clsid, RECORDER_CLSID)  ? &kRecorderVtbl
                                   : SameClsid(clsid, NOSTART_CLSID) ? &kNoStartVtbl
                                                                     : NULL;
  if (makes == NULL) return CLASS_E_CLASSNOTAVAILABLE;
  Object* factory = NewObject(&kFactoryVtbl);
  if (factory == NULL) return E_OUTOFMEMORY;
  factory->makes = makes;
  *ppv = &factory->base;
  return S_OK;
}

ZEP_HRESULT DllCanUnloadNow(void) { return g_live_objects == 0 ? S_OK : 1; }

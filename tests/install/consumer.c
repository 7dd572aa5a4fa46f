/* The smallest C host of zepproc: reads the type library before anything
   else, creates the application object, prints its version and releases it.
   Built against an installed zepproc by the install test, through
   find_package, pkg-config and a parent project. */
#include <stdio.h>
#include <zepproc/zepproc.h>

int main(void) {
  zep_dispatch* app = NULL;
  int32_t id = 0;
  zep_variant version = {0};
  zep_param_info start_param;
  if (zep_typelib_param("_Application", 0, 0, &start_param) != 0) return 1;
  printf("Application.Start(%s, ...)\n", start_param.name);
  if (zep_create_object("ZEPPROC.Application", &app) != 0) return 1;
  if (app->vtbl->GetIDsOfNames(app, "Version", &id) != 0 ||
      app->vtbl->Invoke(app, id, ZEP_DISPATCH_PROPERTYGET, NULL, 0, &version, NULL) != 0) {
    app->vtbl->Release(app);
    return 1;
  }
  printf("zepproc %s\n", version.bstrVal);
  zep_variant_clear(&version);
  app->vtbl->Release(app);
  return DllCanUnloadNow() == 0 ? 0 : 1;
}

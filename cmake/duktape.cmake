# Duktape, compiled from the amalgamation that Debian's duktape-dev installs.
# The three files are copied into the build folder and only the copy of
# duk_config.h is patched to turn on the execution time-out check, which calls
# zep_script_timeout_check() (ours) with the heap's user data.
set(ZEP_DUKTAPE_SRC /usr/share/duktape)
if(NOT EXISTS ${ZEP_DUKTAPE_SRC}/duktape.c)
  message(FATAL_ERROR "Duktape sources not found in ${ZEP_DUKTAPE_SRC}: install duktape-dev "
                      "(scripts/install-deps.sh does)")
endif()
set(ZEP_DUKTAPE_DIR ${PROJECT_BINARY_DIR}/duktape)
file(MAKE_DIRECTORY ${ZEP_DUKTAPE_DIR})
configure_file(${ZEP_DUKTAPE_SRC}/duktape.c ${ZEP_DUKTAPE_DIR}/duktape.c COPYONLY)
configure_file(${ZEP_DUKTAPE_SRC}/duktape.h ${ZEP_DUKTAPE_DIR}/duktape.h COPYONLY)
file(READ ${ZEP_DUKTAPE_SRC}/duk_config.h zep_duk_config)
set(zep_duk_patch "
/* zepproc: a long-running script is stopped by the run's time-out. */
#define DUK_USE_INTERRUPT_COUNTER
#undef DUK_USE_EXEC_TIMEOUT_CHECK
#ifdef __cplusplus
extern \"C\" {
#endif
duk_bool_t zep_script_timeout_check(void *udata);
#ifdef __cplusplus
}
#endif
#define DUK_USE_EXEC_TIMEOUT_CHECK(udata) zep_script_timeout_check((udata))
")
# Insert the patch just before the closing include guard of the config.
string(REGEX REPLACE "#endif  /\\* DUK_CONFIG_H_INCLUDED \\*/[ \t\r\n]*$"
       "${zep_duk_patch}\n#endif  /* DUK_CONFIG_H_INCLUDED */\n" zep_duk_patched "${zep_duk_config}")
if(zep_duk_patched STREQUAL zep_duk_config)
  message(FATAL_ERROR "Could not patch duk_config.h: its closing include guard has another form")
endif()
file(WRITE ${ZEP_DUKTAPE_DIR}/duk_config.h.new "${zep_duk_patched}")
configure_file(${ZEP_DUKTAPE_DIR}/duk_config.h.new ${ZEP_DUKTAPE_DIR}/duk_config.h COPYONLY)

add_library(zep_duktape STATIC ${ZEP_DUKTAPE_DIR}/duktape.c)
target_include_directories(zep_duktape SYSTEM PUBLIC ${ZEP_DUKTAPE_DIR})
# Optimised even in debug builds: the interpreter is not ours to debug, and
# the tests run many scripts.
target_compile_options(zep_duktape PRIVATE -O2 -w -fno-semantic-interposition)
target_link_libraries(zep_duktape PUBLIC m)
# The interpreter is the library's own business: none of its functions is
# exported from libzepproc.so.
set_target_properties(zep_duktape PROPERTIES C_VISIBILITY_PRESET hidden)
# Duktape computes `null + 0` in its property tables, which clang's
# UndefinedBehaviorSanitizer reports; the interpreter is not ours to mend,
# and our own code keeps the check.
if(ZEP_FUZZ)
  target_compile_options(zep_duktape PRIVATE -fno-sanitize=pointer-overflow)
endif()

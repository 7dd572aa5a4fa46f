// Reporting an error that ends an operation: one message to the operator and,
// when the run keeps a log, one line in it. Operations that answer false on
// failure (rather than raising) call it where they catch the error:
//
//   } catch (const Error& e) {
//     zepcpt::ReportError(e, "Auto Compacts", "Velquor Error",
//                         "ZEPPROC.AutoCompacts.Process", /*raise_again=*/false, app.get());
//     return false;
//   }
//
// The message goes through shell::CurrentUserInterface().MessageBox with style
// 16 (critical, OK) and `title` as its title; its text is
//
//   <operation> failed.
//   Error <number> (0x<number in 8 hex digits>) from <error source>
//   <description>
//
// with the lines joined by CR LF. The console interface writes it as one line
// on stderr, each line break made a blank:
//
//   Velquor Error: Auto Compacts failed. Error -2147221501 (0x80040003) from
//   ZEPPROC.AutoCompact.Compact Could not compact 'Sales'. Could not use ...
//
// The log line, written through app->WriteLogMessage when `app` is given and
// has a run log (HasLogFile), is
//
//   [<now>] Error in <operation> (<procedure>): <number> from <error source>: <description>
//
// on one line: every run of CR and LF in the source or description becomes
// one blank. Reporting itself never fails: a message box or log write that
// throws is passed over.
#ifndef ZEPPROC_PLATFORM_ZEPCPT_REPORT_ERROR_H_
#define ZEPPROC_PLATFORM_ZEPCPT_REPORT_ERROR_H_

#include <string>

#include "zepproc/application.hpp"
#include "zepproc/error.hpp"

namespace zep::zepcpt {

// Reports `error` as above. `operation` says what failed, `title` is the
// message's title, `procedure` the member that caught the error. With
// `raise_again` the error is thrown on afterwards, `procedure` appended to its
// source (Error::WithSourceAppended); without, the call returns.
void ReportError(const Error& error, const std::string& operation, const std::string& title,
                 const std::string& procedure, bool raise_again, Application* app = nullptr);

// The message text of ReportError, for views that show errors their own way.
std::string ErrorReportText(const Error& error, const std::string& operation);

}  // namespace zep::zepcpt

#endif  // ZEPPROC_PLATFORM_ZEPCPT_REPORT_ERROR_H_

// The PostgreSQL client library, loaded when the first PostgreSQL database is
// opened rather than linked: linking libpq (and the twenty libraries it
// brings) would add milliseconds to every start of every program that loads
// zepproc, which most never use.
//
//   const LibPq& pq = LoadLibPq();   // throws when libpq.so.5 is missing
//   PGconn* conn = pq.PQconnectdbParams(...);
//
// The members carry libpq's own names and types (libpq-fe.h). Thread-safe.
#ifndef ZEPPROC_PLATFORM_DAO_POSTGRESQL_LIBPQ_H_
#define ZEPPROC_PLATFORM_DAO_POSTGRESQL_LIBPQ_H_

#include <libpq-fe.h>

namespace zep::dao {

// Every libpq function the engine calls.
#define ZEP_LIBPQ_FUNCTIONS(X) \
  X(PQcancel)                  \
  X(PQclear)                   \
  X(PQcmdStatus)               \
  X(PQcmdTuples)               \
  X(PQconnectdbParams)         \
  X(PQconsumeInput)            \
  X(PQdescribePrepared)        \
  X(PQenterPipelineMode)       \
  X(PQerrorMessage)            \
  X(PQexec)                    \
  X(PQexecParams)              \
  X(PQexecPrepared)            \
  X(PQexitPipelineMode)        \
  X(PQfinish)                  \
  X(PQfname)                   \
  X(PQfreeCancel)              \
  X(PQftype)                   \
  X(PQgetCancel)               \
  X(PQgetResult)               \
  X(PQgetisnull)               \
  X(PQgetlength)               \
  X(PQgetvalue)                \
  X(PQisBusy)                  \
  X(PQnfields)                 \
  X(PQntuples)                 \
  X(PQpipelineSync)            \
  X(PQprepare)                 \
  X(PQresultErrorField)        \
  X(PQresultErrorMessage)      \
  X(PQresultStatus)            \
  X(PQsendQueryParams)         \
  X(PQsetNoticeProcessor)      \
  X(PQsocket)                  \
  X(PQstatus)

struct LibPq {
#define ZEP_LIBPQ_MEMBER(name) decltype(&::name) name = nullptr;
  ZEP_LIBPQ_FUNCTIONS(ZEP_LIBPQ_MEMBER)
#undef ZEP_LIBPQ_MEMBER
};

// The library, loaded on the first call. Throws zep::Error 3051 (source
// "DAO.DBEngine") saying that PostgreSQL databases need libpq.so.5 when it
// cannot be loaded or lacks a function.
const LibPq& LoadLibPq();

}  // namespace zep::dao

#endif  // ZEPPROC_PLATFORM_DAO_POSTGRESQL_LIBPQ_H_

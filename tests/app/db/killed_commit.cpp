// A start killed while it commits a new table, made on purpose: the
// statement runs, the commit's first phase makes the table's pages and
// indices (a prepared two-phase commit), and the process vanishes before
// the commit ends. Rolling the transaction left in limbo back afterwards
// ("gfix -rollback all") leaves the file as a kill inside the commit does.
//
//   killed_commit <database> <statement>
//
// Exit 1 with the server's message when something fails before the end.

#include <ibase.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/db/Database.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const DbCredentials c = ReadDbCredentials();
  std::string dpb(1, static_cast<char>(isc_dpb_version1));
  for (const auto& [tag, value] : {std::pair{isc_dpb_user_name, c.user}, {isc_dpb_password, c.password}}) {
    dpb += static_cast<char>(tag);
    dpb += static_cast<char>(value.size());
    dpb += value;
  }
  ISC_STATUS_ARRAY st;
  isc_db_handle db = 0;
  isc_tr_handle tr = 0;
  if (isc_attach_database(st, 0, argv[1], &db, static_cast<short>(dpb.size()), dpb.data()) ||
      isc_start_transaction(st, &tr, 1, &db, 0, nullptr) ||
      isc_dsql_execute_immediate(st, &db, &tr, 0, argv[2], SQL_DIALECT_V6, nullptr) ||
      isc_prepare_transaction(st, &tr)) {
    isc_print_status(st);
    return 1;
  }
  std::fflush(nullptr);
  ::_exit(0);
}

#pragma once

// The main program's tables, generators and triggers, their check and
// upgrade at every start, and the database side of the start-up.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/DataSet.h"
#include "platform/db/Database.h"

namespace dortex::app {

// Brings the main schema of an open database up to date: the journal key
// type fix, the ten main tables, the later columns (NRV_HDR.GLOBAL_VER among
// them), the old link method text, the generators, the triggers and the
// indexes of CONNECTIONS.DEV_ID and LOG (DEV_ID, LOG_ID), in a
// transaction "read_committed", "rec_version", "nowait". A database that is
// already current gets no DDL. Each step that changes something is committed
// at once, so a failure keeps what was done before it.
//
// Failures throw JQException with the system's texts ("Невозможно создать
// таблицу PTRPST:\n" + the server's text, ...); the update of old link method
// texts passes a server failure on as EIBError.
//
// executed, when given, receives every statement that changed the database.
void CheckDatabaseSchema(TIBDatabase& db, std::vector<std::string>* executed = nullptr);

// Opens the database named on the command line and checks its schema.
// Throws EIBError when it cannot be opened, JQException when the check fails.
// `attached`, when given, is called once the server has
// answered the attach, before the check.
std::unique_ptr<TIBDatabase> OpenCheckedDatabase(const std::string& path,
                                                 const std::function<void()>& attached = {});

// The database's display name: NAME of the first INFOBASE row ("" when the
// table or the row is missing; the main program never creates it).
std::string ReadInfoBaseName(TIBTransaction& trn);

// What the database list manager does to a new or newly registered database:
// creates INFOBASE when missing, with one row, and sets its NAME (bound as a
// parameter). Committed.
void WriteInfoBaseName(TIBDatabase& db, const std::string& name);

// The main tables in creation order, and the generator and trigger of each.
struct MainTable {
  const char* table;
  const char* key;
  const char* generator;
  const char* trigger;
};
extern const MainTable kMainTables[10];

}  // namespace dortex::app

// How fast the operator's trail answers on a large journal: the real program
// (`-trail TEXT`, whole process) on a journal of N documents (default
// 1,000,000: invoices with one packet and four steps each, spread over the
// journal's 90 days), beside grep of the same text in a log of the same
// documents, in turns; medians.
//
//   bench_trail_bench [--exe PATH] [--docs N] [--runs N]
//
// Cases: one invoice by its number (found among the packets' names), a
// source name, and a text nothing holds (the whole journal read).
#include <sqlite3.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "exchange/journal.h"
#include "support/tempdir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Defaults apply when a flag is absent; Exe starts as the ZV_EXE macro, and Docs and Runs take the
// values the header describes.
struct Options {
  std::string Exe = ZV_EXE;
  int Docs = 1000000;
  int Runs = 5;
};

// Each flag takes the following argument as its value, and `next` advances i so that value is not
// read again as a flag. A flag with no value raises, and a non-numeric count makes std::stoi
// throw; main reports both. Any other argument prints the usage and exits: code 0 for --help, 2
// for anything else.
Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
      return argv[++i];
    };
    if (a == "--exe") o.Exe = next();
    else if (a == "--docs") o.Docs = std::stoi(next());
    else if (a == "--runs") o.Runs = std::stoi(next());
    else {
      std::puts("bench_trail_bench [--exe PATH] [--docs N] [--runs N]");
      std::exit(a == "--help" ? 0 : 2);
    }
  }
  return o;
}

// SQLITE_DONE and SQLITE_ROW count as success because the same helper checks sqlite3_step results,
// not only open, prepare and exec.
void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

// The int64_t cast keeps doc * 129600 from overflowing int. Example with 1,000,000 docs and doc
// 500,000: minutes = 64800, so day 45, hour 0, minute 0. Months are counted as 30 days, giving
// month field 9 + 45/30 = 10 and day field 1 + 45%30 = 16.
std::string Time(int doc, int docs, int second) {
  // Spread over 90 days, oldest first.
  const int minutes = static_cast<int>(int64_t(doc) * 90 * 24 * 60 / docs);
  const int day = minutes / (24 * 60), hour = minutes / 60 % 24, minute = minutes % 60;
  char buf[32];
  std::snprintf(buf, sizeof buf, "2026-%02d-%02d %02d:%02d:%02d.000", 9 + day / 30, 1 + day % 30, hour, minute, second);
  return buf;
}

// The journal the program finds for the installation, and a log of the same documents.
void Fill(const std::string& journal, const std::string& log, int docs) {
  { zv::TJournal make(journal); }  // the program's own schema
  sqlite3* db = nullptr;
  Check(sqlite3_open(journal.c_str(), &db), db, "open");
  // Synchronous writes are off, and every insert shares one transaction that is committed at the
  // end, so filling a million documents stays fast.
  Check(sqlite3_exec(db, "PRAGMA synchronous=OFF; BEGIN", nullptr, nullptr, nullptr), db, "begin");
  // The four statements are prepared once and reused for every document: bind, step, then reset.
  sqlite3_stmt *doc = nullptr, *step = nullptr, *hand = nullptr, *name = nullptr;
  // The index of names as the program keeps it: 16 rows a document, the source first.
  Check(sqlite3_prepare_v2(db, "INSERT INTO names(rowid, text) VALUES(?1, ?2)", -1, &name, nullptr), db, "prepare");
  Check(sqlite3_prepare_v2(db,
                           "INSERT INTO documents(id, slot, supplier, kind, source, size, hash, opened, closed, last, "
                           "work) VALUES(?1, 'ural', 'URAL01', 'supply', ?2, 4096, ?3, ?4, ?5, ?5, '/var/lib/w/')",
                           -1, &doc, nullptr),
        db, "prepare");
  Check(sqlite3_prepare_v2(db, "INSERT INTO steps(doc, time, step, detail) VALUES(?1, ?2, ?3, ?4)", -1, &step, nullptr),
        db, "prepare");
  Check(sqlite3_prepare_v2(db,
                           "INSERT INTO handoffs(doc, slot, kind, peer, name, tmp, size, hash, state, started, ended) "
                           "VALUES(?1, 'ural', 'in', '/srv/mailbox/IN/', ?2, ?3, 2048, ?4, 'done', ?5, ?6)",
                           -1, &hand, nullptr),
        db, "prepare");
  // The log gets one line per step, so grep searches the same texts the journal holds.
  std::ofstream out(log);
  // SQLITE_TRANSIENT makes SQLite copy the bytes, because the bound strings are temporaries that
  // die within each loop pass.
  auto text = [](sqlite3_stmt* s, int i, const std::string& v) {
    sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  };
  for (int i = 1; i <= docs; ++i) {
    const std::string source = "nakl_" + std::to_string(i) + ".ahn.SUP";
    const std::string packet = "000120003_URAL01_РН-" + std::to_string(i) + ".SUP";
    // The hash is i * 7919, computed in long long, followed by a fixed suffix, so each document
    // gets a different value.
    const std::string hash = std::to_string(i * 7919LL) + "5f8459395105e5a61df0a4ad039a";
    // All three times fall in the document's minute, with seconds 1, 2 and 3: t0 is opened, t1 is
    // every step and the handoff start, and t2 is closed, last and the handoff end.
    const std::string t0 = Time(i, docs, 1), t1 = Time(i, docs, 2), t2 = Time(i, docs, 3);
    sqlite3_bind_int64(doc, 1, i);
    text(doc, 2, source);
    text(doc, 3, hash);
    text(doc, 4, t0);
    text(doc, 5, t2);
    Check(sqlite3_step(doc), db, "document");
    sqlite3_reset(doc);
    const std::pair<std::string, std::string> steps[] = {{"получен", "/srv/ural/inv/nakl_" + std::to_string(i) + ".ahn"},
                                                         {"передача начата", "/srv/mailbox/IN/" + packet},
                                                         {"передан", "/srv/mailbox/IN/" + packet},
                                                         {"источник убран", ""}};
    for (const auto& [name, detail] : steps) {
      sqlite3_bind_int64(step, 1, i);
      text(step, 2, t1);
      text(step, 3, name);
      text(step, 4, detail);
      Check(sqlite3_step(step), db, "step");
      sqlite3_reset(step);
      // The first 19 characters of t1 drop the ".000" fraction, so log lines carry whole seconds.
      out << t1.substr(0, 19) << "    " << name << " " << source << " " << detail << "\n";
    }
    // Names use rowid i * 16 + k, with the source at k = 0 and the packet at k = 1. Document 3,
    // for example, gets rows 48 and 49, and the other 14 of its 16 numbers stay unused.
    for (const auto& [k, v] : {std::pair<int, std::string>{0, source}, {1, packet}}) {
      sqlite3_bind_int64(name, 1, int64_t(i) * 16 + k);
      text(name, 2, v);
      Check(sqlite3_step(name), db, "name");
      sqlite3_reset(name);
    }
    sqlite3_bind_int64(hand, 1, i);
    text(hand, 2, packet);
    text(hand, 3, packet + ".tmp");
    text(hand, 4, hash);
    text(hand, 5, t1);
    text(hand, 6, t2);
    Check(sqlite3_step(hand), db, "handoff");
    sqlite3_reset(hand);
  }
  sqlite3_finalize(doc);
  sqlite3_finalize(step);
  sqlite3_finalize(hand);
  sqlite3_finalize(name);
  // The TRUNCATE checkpoint moves the WAL into the database file and empties it, so the size main
  // prints covers the data.
  Check(sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close(db);
}

// Seconds the command takes, its output thrown away; raises when it fails.
double Run(const std::vector<std::string>& args) {
  // The pointers refer into `args`, which outlives the spawn; the list ends with the null that
  // posix_spawn requires.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Only standard output goes to /dev/null, so output volume does not count toward the time;
  // stderr stays on the console.
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  // The clock covers the spawn and the wait, so each result is the whole process run.
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("cannot start " + args[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  posix_spawn_file_actions_destroy(&fa);
  // grep says 1 when nothing matched.
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) throw std::runtime_error(args[0] + " failed");
  return s;
}

// The vector is taken by value and sorted; with an even count the upper of the two middle values
// is returned.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options o = Parse(argc, argv);
    zvtest::TempDir root;
    const std::string name = "zv_trail_bench";
    fs::create_directories(root.Path() + "bin");
    // The symlink runs the program under this name. The TivDB.ini beside it sets AppData, and the
    // journal is filled at AppData/TIV/<name>/journal.db.
    fs::create_symlink(o.Exe, root.Path() + "bin/" + name);
    const std::string appData = root.Path() + "appdata/";
    std::ofstream(root.Path() + "bin/TivDB.ini") << "[Paths]\r\nAppData=" << appData << "\r\n";
    const std::string journal = appData + "TIV/" + name + "/journal.db";
    const std::string log = root.Path() + "zavelix.log";
    std::printf("journal of %d documents ... ", o.Docs);
    std::fflush(stdout);
    Fill(journal, log, o.Docs);
    std::printf("%.0f MB, log %.0f MB\n", fs::file_size(journal) / 1e6, fs::file_size(log) / 1e6);

    // Searching for document Docs/2 (500000 by default) means a match sits mid-journal, not among
    // the first rows.
    const std::string middle = std::to_string(o.Docs / 2);
    struct Case {
      std::string Title, Text;
    };
    const Case cases[] = {{"an invoice by its number", "РН-" + middle + ".SUP"},
                          {"a source by its name", "nakl_" + middle + ".ahn"},
                          {"a text nothing holds", "nothing-holds-this"}};
    std::printf("%-28s %12s %12s %8s\n", "case", "-trail s", "grep s", "ratio");
    for (const Case& c : cases) {
      std::vector<double> trail, grep;
      // Within each run grep goes first, then -trail, so cache effects on both tools stay
      // interleaved.
      for (int i = 0; i < o.Runs; ++i) {
        grep.push_back(Run({"/usr/bin/grep", "-F", c.Text, log}));
        trail.push_back(Run({root.Path() + "bin/" + name, "-trail", c.Text}));
      }
      const double t = Median(trail), g = Median(grep);
      // A ratio above 1 means -trail took longer than grep.
      std::printf("%-28s %12.3f %12.3f %8.1f\n", c.Title.c_str(), t, g, t / g);
    }
    std::puts("Goal: -trail answers in under 0.2 s on 1,000,000 documents.");
  } catch (const std::exception& e) {
    // Any raised error, from the arguments, SQLite, the filesystem or a failed run, ends the bench
    // with code 1.
    std::fprintf(stderr, "bench_trail_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}

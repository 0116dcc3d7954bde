// SPDX-License-Identifier: GPL-3.0-or-later
// The run control without a window: what runs, what waits and what follows a
// run, as one table of scripts. A run here is what the database sees of one:
// from its start to its end another connection holds an exclusive lock, so
// any database access the control made during a run would wait five seconds
// and fail, and show up in the log as a failure box.
#include "store/database_handler.h"
#include "store/sqlite.h"
#include "support/test_support.h"
#include "ui/run_control.h"

#include <QTest>

#include <memory>

using orv::test::TempHome;

namespace {

// Cut off again in the log, so that "/daten/A" appears there as "A". None of these folders is
// created on disk.
const QString root = QStringLiteral("/daten/");

QString path_of(const QString &name)
{
    return root + name;
}

// Records what the control asks for, in order, and plays the window's and
// the worker's part.
class Recorder : public QObject
{
public:
    // Sender and receiver live in one thread, so each lambda runs inside the emit and the log has
    // the exact order of the signals. The lambdas are the only receivers, so the class needs no
    // Q_OBJECT.
    Recorder(RunControl &control, const QString &db_name) : control(control), db_name(db_name)
    {
        connect(&control, &RunControl::busy_changed, this,
                [this](bool busy) { log << (busy ? QStringLiteral("busy") : QStringLiteral("idle")); });
        connect(&control, &RunControl::status_changed, this,
                [this](const QString &text) { log << QStringLiteral("status: ") + text; });
        // Kept apart from the status: a request that has to wait is announced through both
        // signals, and the table expects both lines.
        connect(&control, &RunControl::note_changed, this,
                [this](const QString &text) { log << QStringLiteral("note: ") + text; });
        connect(&control, &RunControl::box_requested, this,
                [this](RunControl::BoxKind kind, const QString &title, const QString &text) {
                    // The three texts go in with one call, so a percent sign with a digit inside a
                    // title or text is not taken for a marker.
                    log << QStringLiteral("box %1: %2 | %3")
                               .arg(kind == RunControl::BoxKind::Warning ? QStringLiteral("Warning")
                                                                         : QStringLiteral("Information"),
                                    title, text);
                });
        connect(&control, &RunControl::folders_changed, this, [this, &control] {
            log << QStringLiteral("reload");
            // The control is told the registered folders this way only. Because it happens inside
            // the signal, an access under the worker's lock would show here as well.
            control.read_folders(); // as the window's folder list does
        });
        connect(&control, &RunControl::results_cleared, this, [this] { log << QStringLiteral("clear"); });
        connect(&control, &RunControl::run_requested, this,
                [this](const QString &path, const orv::RunOptions &options) {
                    log << QStringLiteral("start ") + path.mid(root.size()) +
                               (options.automatic ? QStringLiteral(" quietly") : QString());
                    // The lock is held before the emit returns, so whatever the control does after
                    // asking for the run already meets it. `this->` is needed since the plain name
                    // would mean the constructor's parameter, which the lambda does not capture.
                    // The previous lock must be gone by now, or BEGIN EXCLUSIVE would wait for it.
                    worker_lock = std::make_unique<orv::sql::Connection>(this->db_name);
                    worker_lock->exec("BEGIN EXCLUSIVE");
                });
        connect(&control, &RunControl::check_requested, this,
                [this](const QString &path, const QStringList &directories) {
                    QStringList names;
                    // Leaves the part below the folder: "/daten/A/sub" without "/daten/A" and its
                    // slash is "sub". An empty list stands for the whole folder and is logged
                    // without a colon.
                    for (const QString &directory : directories)
                        names << directory.mid(path.size() + 1);
                    log << QStringLiteral("check ") + path.mid(root.size()) +
                               (names.isEmpty() ? QString() : QStringLiteral(": ") + names.join(u','));
                    worker_lock = std::make_unique<orv::sql::Connection>(this->db_name);
                    worker_lock->exec("BEGIN EXCLUSIVE");
                });
        // Only noted. The lock stays until the script says how the worker ended, so the control
        // must not go on merely because it asked for a stop.
        connect(&control, &RunControl::stop_requested, this, [this] { log << QStringLiteral("stop"); });
        // No answer is given, so a script shows the question and nothing that would follow from
        // it.
        connect(&control, &RunControl::empty_folder_found, this, [this](const QString &path) {
            log << QStringLiteral("ask: empty ") + path.mid(root.size());
        });
        connect(&control, &RunControl::unread_listed, this,
                [this](const QString &path, const QList<orv::UnreadFile> &files) {
                    // Only the number of files is logged, which is enough to see that the list was
                    // handed over and when.
                    log << QStringLiteral("unread %1: %2").arg(path.mid(root.size())).arg(files.size());
                });
    }

    // The worker commits before it reports its end.
    void end_worker()
    {
        // May be called with no worker running: "close" ends it, and a "finish" after that and the
        // end of the script call this again.
        if (worker_lock)
            worker_lock->exec("COMMIT");
        worker_lock.reset();
    }

    RunControl &control;
    // A copy of the path, from which each run and check opens a connection of its own.
    const QString db_name;
    QStringList log;
    // Null while nothing runs. Set by a run or a check, and used by "elsewhere" to write in the
    // middle of a run.
    std::unique_ptr<orv::sql::Connection> worker_lock;
};

} // namespace

// QtTest calls script() once for each row that script_data() adds, and the row's name appears in a
// failure.
class TestRunControl : public QObject
{
    Q_OBJECT

private slots:
    void script_data();
    void script();
};

void TestRunControl::script_data()
{
    // The log must match `expected` as a whole, so a signal too many fails a row just as a missing
    // one does. `registry` is what the database holds at the end, in the order get_folders()
    // gives.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("registry");

    // Steps: "register X" (registered before, as at start-up), "add X" (chosen
    // in the dialog), "remove X" (confirmed), "run X" (rescan), "cancel",
    // "fail TEXT", "notice TEXT", "finish INDEXED SKIPPED", "cancelled INDEXED", "close",
    // "elsewhere X" (another program registers X, through the worker's lock),
    // "quiet X" (a run nobody asked for), "summary NEW CHANGED REMOVED
    // UNCHANGED SKIPPED [automatic] [unreachable|empty] [unread]" (the
    // worker's summary of the running folder; with "unread", its skipped
    // files listed).
    const QString done_2 =
        QStringLiteral("box Information: Fertig | Scan abgeschlossen!\n2 Dateien im Index.");
    // The wording for a run without a summary, when only the count of run_finished is known. Runs
    // of A mostly end with 2 and runs of B with 5, so a mix-up of the two would show.
    const QString done_5 =
        QStringLiteral("box Information: Fertig | Scan abgeschlossen!\n5 Dateien im Index.");
    const QString exists = QStringLiteral("box Warning: Info | Ordner ist bereits vorhanden.");
    // For a folder still to be registered; the next text is for one that is registered and only
    // has to be read.
    const QString b_waits = QStringLiteral("B wird nach dem laufenden Scan hinzugefügt und indiziert.");
    const QString b_rescan_waits = QStringLiteral("B wird nach dem laufenden Scan indiziert.");
    const QString removal_waits = QStringLiteral("Der Ordner wird nach dem laufenden Scan entfernt.");
    // "busy" comes before the request and "idle" before the final status, so a listener knows the
    // new state when the text arrives.
    const QStringList run_a{"busy", "status: Starte... A", "start A"};
    const QStringList a_done = QStringList{"idle", "status: Fertig. 2 neu, 0 übersprungen."} << done_2;
    const QStringList run_b{"busy", "status: Starte... B", "start B"};
    const QStringList b_done = QStringList{"idle", "status: Fertig. 5 neu, 0 übersprungen."} << done_5;
    // The search results are cleared too, since they may show documents of the folder that is
    // gone.
    const QStringList removed{"reload", "clear", "status: Ordner entfernt."};

    QTest::newRow("run ends normally")
        << QStringList{"register A", "run A", "finish 12 3"}
        << (run_a + QStringList{"idle", "status: Fertig. 12 neu, 3 übersprungen.",
                                "box Information: Fertig | Scan abgeschlossen!\n12 Dateien im Index."})
        << QStringList{"A"};
    const QString a_away =
        QStringLiteral("status: /daten/A ist nicht erreichbar; sein Index bleibt erhalten.");
    // With a summary, status and box give its five counts and not the numbers of "finish". 4388 is
    // expected as 4.388, with the German thousands dot.
    QTest::newRow("run reports its counts")
        << QStringList{"register A", "run A", "summary 3 2 1 4388 5", "finish 3 5"}
        << (run_a +
            QStringList{"idle",
                        "status: Fertig. 3 neu, 2 geändert, 1 entfernt, 4.388 unverändert, 5 übersprungen.",
                        "box Information: Fertig | Scan abgeschlossen!\n3 neu, 2 geändert, 1 entfernt, 4.388 "
                        "unverändert, 5 übersprungen."})
        << QStringList{"A"};
    // Without the full stop, which is appended in each place below.
    const QString counts_3_2 = QStringLiteral("3 neu, 0 geändert, 0 entfernt, 0 unverändert, 2 übersprungen");
    // The list has to come before the box, or the box could not offer the files.
    QTest::newRow("the box offers the files the run left out")
        << QStringList{"register A", "run A", "summary 3 0 0 0 2 unread", "finish 3 2"}
        << (run_a + QStringList{"idle", "status: Fertig. " + counts_3_2 + u'.', "unread A: 2",
                                "box Information: Fertig | Scan abgeschlossen!\n" + counts_3_2 + u'.'})
        << QStringList{"A"};
    // The count in the text is the one from "cancelled"; of the summary only the list of unread
    // files is used here.
    QTest::newRow("a cancelled run's box offers them too")
        << QStringList{"register A", "run A", "cancel", "summary 1 0 0 0 1 unread", "cancelled 1"}
        << (run_a + QStringList{"status: Breche ab...", "stop", "idle", "status: Abgebrochen. (1 indiziert).",
                                "unread A: 1",
                                "box Information: Abbruch | Vorgang abgebrochen.\nBis dahin indiziert: 1"})
        << QStringList{"A"};
    // A failure outweighs both the summary and the count of the same run, and its box offers no
    // files. The quiet run has no box that could offer them. It also shows that the failure is not
    // carried into the next run.
    QTest::newRow("a failed run and a run nobody asked for offer none")
        << QStringList{"register A", "run A",   "summary 1 0 0 0 1 unread",           "fail kaputt",
                       "finish 1 1", "quiet A", "summary 1 0 0 0 1 automatic unread", "finish 1 1"}
        << (run_a +
            QStringList{"idle", "status: Scan fehlgeschlagen: kaputt",
                        "box Warning: Fehler | Scan fehlgeschlagen.\nkaputt", "busy", "status: Starte... A",
                        "start A quietly", "idle",
                        "status: Fertig. 1 neu, 0 geändert, 0 entfernt, 0 unverändert, 1 übersprungen."})
        << QStringList{"A"};
    QTest::newRow("a run nobody asked for shows no box")
        << QStringList{"register A", "quiet A", "summary 1 0 0 9 0 automatic", "finish 1 0"}
        << QStringList{"busy", "status: Starte... A", "start A quietly", "idle",
                       "status: Fertig. 1 neu, 0 geändert, 0 entfernt, 9 unverändert, 0 übersprungen."}
        << QStringList{"A"};
    // Quiet A waits although A itself is running, and B waits with its message. Quiet B then meets
    // the waiting run of B and does not turn it into a silent one: "finish 1 0" still brings a
    // box. "finish 5 0" belongs to quiet A; it has no summary, so its silence comes from the
    // options of the start.
    QTest::newRow("a run nobody asked for waits without a word; a rescan asked for keeps its box")
        << QStringList{"register A", "register B", "run A",      "quiet A",   "run B",
                       "quiet B",    "finish 2 0", "finish 5 0", "finish 1 0"}
        << (run_a + QStringList{"status: " + b_rescan_waits, "note: " + b_rescan_waits} + a_done +
            QStringList{"busy", "status: Starte... A", "start A quietly"} +
            QStringList{"idle", "status: Fertig. 5 neu, 0 übersprungen."} + run_b +
            QStringList{"idle", "status: Fertig. 1 neu, 0 übersprungen.",
                        "box Information: Fertig | Scan abgeschlossen!\n1 Dateien im Index."})
        << QStringList{"A", "B"};
    QTest::newRow("unreachable folder")
        << QStringList{"register A", "run A", "summary 0 0 0 0 0 unreachable", "finish 0 0"}
        << (run_a +
            QStringList{"idle", a_away,
                        "box Warning: Nicht erreichbar | /daten/A ist nicht erreichbar; sein Index bleibt "
                        "erhalten.\nDer Ordner ist nicht vorhanden."})
        << QStringList{"A"};
    // The same status as for a run asked for, but neither the box nor the reason.
    QTest::newRow("unreachable folder in a run nobody asked for")
        << QStringList{"register A", "quiet A", "summary 0 0 0 0 0 automatic unreachable", "finish 0 0"}
        << QStringList{"busy", "status: Starte... A", "start A quietly", "idle", a_away} << QStringList{"A"};
    // Such a folder is treated as out of reach in the status line. The question takes the place of
    // the box, so the user does not get both.
    QTest::newRow("folder found empty: the window asks")
        << QStringList{"register A", "run A", "summary 0 0 0 0 0 empty", "finish 0 0"}
        << (run_a + QStringList{"idle", a_away, "ask: empty A"}) << QStringList{"A"};
    // The folder is registered before the run starts. Afterwards the worker's lock would be in the
    // way.
    QTest::newRow("add when idle: registered and run at once")
        << QStringList{"add A", "finish 2 0"} << (QStringList{"reload"} + run_a + a_done) << QStringList{"A"};
    QTest::newRow("add a registered folder when idle")
        << QStringList{"register A", "add A"} << QStringList{exists} << QStringList{"A"};
    // "reload" comes only after A's end: the registration is a write and has to wait for the lock,
    // while the user is told at once.
    QTest::newRow("add during a run: registered and run after it")
        << QStringList{"register A", "run A", "add B", "finish 2 0", "finish 5 0"}
        << (run_a + QStringList{"status: " + b_waits, "note: " + b_waits} + a_done + QStringList{"reload"} +
            run_b + b_done)
        << QStringList{"A", "B"};
    // The refusal comes while A still runs, so it has to be decided from the folders read before
    // and not from the database.
    QTest::newRow("add a registered folder during a run")
        << QStringList{"register A", "register B", "run A", "add B", "finish 2 0"}
        << (run_a + QStringList{exists} + a_done) << QStringList{"A", "B"};
    // B is not registered yet when it is added again; the waiting registration is what makes the
    // second one a duplicate.
    QTest::newRow("add the same folder twice during a run")
        << QStringList{"register A", "run A", "add B", "add B", "finish 2 0", "finish 5 0"}
        << (run_a + QStringList{"status: " + b_waits, "note: " + b_waits, exists} + a_done +
            QStringList{"reload"} + run_b + b_done)
        << QStringList{"A", "B"};
    // Both wishes are kept and done in this order: first B goes with its index, then it is
    // registered and read anew. The other way round B would be missing at the end.
    QTest::newRow("add again a folder whose removal waits")
        << QStringList{"register A", "register B", "run A", "remove B", "add B", "finish 2 0", "finish 5 0"}
        << (run_a +
            QStringList{"status: " + removal_waits, "note: " + removal_waits, "status: " + b_waits,
                        "note: " + b_waits} +
            a_done + removed + QStringList{"reload"} + run_b + b_done)
        << QStringList{"A", "B"};
    // The control cannot know of B during the run, so it accepts the addition. Only when
    // registering does it find B there, and then it shows the box and starts no run.
    QTest::newRow("a folder registered elsewhere during the run")
        << QStringList{"register A", "run A", "add B", "elsewhere B", "finish 2 0"}
        << (run_a + QStringList{"status: " + b_waits, "note: " + b_waits} + a_done + QStringList{exists})
        << QStringList{"A", "B"};
    QTest::newRow("remove another folder during a run")
        << QStringList{"register A", "register B", "run A", "remove B", "finish 2 0"}
        << (run_a + QStringList{"status: " + removal_waits, "note: " + removal_waits} + a_done + removed)
        << QStringList{"A"};
    // The removal takes the place of the usual end of a cancelled run: no "Abgebrochen" status and
    // no box, only the removal once the worker has stopped.
    QTest::newRow("remove the folder being indexed")
        << QStringList{"register A", "register B", "run A", "remove A", "cancelled 1"}
        << (run_a + QStringList{"stop", "status: Breche ab... Der Ordner wird danach entfernt.", "idle"} +
            removed)
        << QStringList{"B"};
    // The waiting run is dropped with the folder, otherwise "start B" would follow the removal.
    QTest::newRow("remove a folder whose run waits")
        << QStringList{"register A", "register B", "run A", "run B", "remove B", "finish 2 0"}
        << (run_a +
            QStringList{"status: " + b_rescan_waits, "note: " + b_rescan_waits, "status: " + removal_waits,
                        "note: " + removal_waits} +
            a_done + removed)
        << QStringList{"A"};
    // The waiting registration is withdrawn, so there is no "start B". The removal is still
    // carried out and reported, although B never got into the database.
    QTest::newRow("remove a folder whose registration waits")
        << QStringList{"register A", "run A", "add B", "remove B", "finish 2 0"}
        << (run_a +
            QStringList{"status: " + b_waits, "note: " + b_waits, "status: " + removal_waits,
                        "note: " + removal_waits} +
            a_done + removed)
        << QStringList{"A"};
    // Each request is answered, but B waits only once: one "start B" follows two requests.
    QTest::newRow("rescan during a run")
        << QStringList{"register A", "register B", "run A", "run B", "run B", "finish 2 0", "finish 5 0"}
        << (run_a +
            QStringList{"status: " + b_rescan_waits, "note: " + b_rescan_waits, "status: " + b_rescan_waits,
                        "note: " + b_rescan_waits} +
            a_done + run_b + b_done)
        << QStringList{"A", "B"};
    // Here the status comes before the stop; when the running folder is removed it is the other
    // way round.
    QTest::newRow("cancel")
        << QStringList{"register A", "run A", "cancel", "cancelled 4"}
        << (run_a + QStringList{"status: Breche ab...", "stop", "idle", "status: Abgebrochen. (4 indiziert).",
                                "box Information: Abbruch | Vorgang abgebrochen.\nBis dahin indiziert: 4"})
        << QStringList{"A"};
    QTest::newRow("cancel when idle")
        << QStringList{"register A", "cancel"} << QStringList{} << QStringList{"A"};
    // "fail" logs nothing by itself. The message is kept until the worker has ended, and replaces
    // the result of "finish 0 2". What waits is done even after a failed run.
    QTest::newRow("failure: reported as failed, then what waits")
        << QStringList{"register A", "run A",
                       "add B",      "fail Der Index kann nicht gespeichert werden: database or disk is full",
                       "finish 0 2", "finish 5 0"}
        << (run_a +
            QStringList{
                "status: " + b_waits, "note: " + b_waits, "idle",
                "status: Scan fehlgeschlagen: Der Index kann nicht gespeichert werden: database or "
                "disk is full",
                "box Warning: Fehler | Scan fehlgeschlagen.\nDer Index kann nicht gespeichert werden: "
                "database or disk is full",
                "reload"} +
            run_b + b_done)
        << QStringList{"A", "B"};
    const QString missing =
        QStringLiteral("Der Dokument-Leser /opt/orv-extract fehlt; PDF-, Office- und E-Book-Dateien wurden "
                       "übersprungen.");
    // The notice comes during the run and is held back for the box; the status line stays as it
    // would be without it.
    QTest::newRow("a notice is a further line of the run's box")
        << QStringList{"register A", "run A", "notice " + missing, "finish 2 3"}
        << (run_a +
            QStringList{"idle", "status: Fertig. 2 neu, 3 übersprungen.",
                        "box Information: Fertig | Scan abgeschlossen!\n2 Dateien im Index.\n" + missing})
        << QStringList{"A"};
    const QString memory = QStringLiteral(
        "2 sehr große Dateien wurden übersprungen: der Arbeitsspeicher reicht nicht, um sie zu speichern.");
    QTest::newRow("each notice is a line of its own, in the order they came")
        << QStringList{"register A", "run A", "notice " + missing, "notice " + memory, "finish 2 3"}
        << (run_a + QStringList{"idle", "status: Fertig. 2 neu, 3 übersprungen.",
                                "box Information: Fertig | Scan abgeschlossen!\n2 Dateien im Index.\n" +
                                    missing + "\n" + memory})
        << QStringList{"A"};
    // Cancelling ends only the run of A, so the waiting run of B follows. B's box is the plain
    // one: notices must be emptied between two runs.
    QTest::newRow("a notice also follows a cancelled run, and only its own")
        << QStringList{"register A",        "register B", "run A",       "run B",
                       "notice " + missing, "cancel",     "cancelled 1", "finish 5 0"}
        << (run_a +
            QStringList{"status: " + b_rescan_waits, "note: " + b_rescan_waits, "status: Breche ab...",
                        "stop", "idle", "status: Abgebrochen. (1 indiziert).",
                        "box Information: Abbruch | Vorgang abgebrochen.\nBis dahin indiziert: 1\n" +
                            missing} +
            run_b + b_done)
        << QStringList{"A", "B"};
    // Automatic checks: "check A [dir...]" (the watch found changes in
    // directories of A, or in all of it), "checked ADDED [CHANGED REMOVED]",
    // "check-stopped", "check-unreachable" (the folder could not be listed).
    const QStringList a_checked{"check A"};
    // A check sends neither "busy" nor "idle", so to the window the program stays free while it
    // works.
    QTest::newRow("a check when idle starts at once, and says nothing when nothing changed")
        << QStringList{"register A", "check A", "checked 0"} << a_checked << QStringList{"A"};
    // The folder is named by its last part only. Counts left out of the step are 0, so "checked 3"
    // means 3 new.
    QTest::newRow("a check that changed something says so, without a box")
        << QStringList{"register A", "check A sub", "checked 3"}
        << QStringList{"check A: sub", "status: A aktualisiert: 3 neu, 0 geändert, 0 entfernt, 0 "
                                       "unverändert, 0 übersprungen."}
        << QStringList{"A"};
    QTest::newRow("a check that only removed something says so too")
        << QStringList{"register A", "check A", "checked 0 0 2"}
        << QStringList{"check A", "status: A aktualisiert: 0 neu, 0 geändert, 2 entfernt, 0 unverändert, 0 "
                                  "übersprungen."}
        << QStringList{"A"};
    // Only the status line speaks, without the box that a rescan asked for would bring.
    QTest::newRow("a check of an unreachable folder says that its index stays")
        << QStringList{"register A", "check A", "check-unreachable"}
        << QStringList{"check A", "status: /daten/A ist nicht erreichbar; sein Index bleibt erhalten."}
        << QStringList{"A"};
    // The message is kept until the check ends. It also makes the check speak up, although its
    // counts alone would mean silence.
    QTest::newRow("a failed check says so, without a box")
        << QStringList{"register A", "check A", "fail Der Index kann nicht gespeichert werden", "checked 0"}
        << QStringList{"check A",
                       "status: Automatische Prüfung von A fehlgeschlagen: Der Index kann nicht gespeichert "
                       "werden"}
        << QStringList{"A"};
    // For B come x, y/z and y. The last covers y/z, which leaves "x,y". A was being read when its
    // change came, and is still checked afterwards, since the run may have passed that place
    // already. B goes first because its change came first, and the two checks follow one another.
    QTest::newRow("changes during a user's run wait for it, as one check per folder")
        << QStringList{"register A", "register B", "run A",      "check B x", "check B y/z",
                       "check B y",  "check A",    "finish 2 0", "checked 0", "checked 0"}
        << (run_a + a_done + QStringList{"check B: x,y", "check A"}) << QStringList{"A", "B"};
    // Once the whole folder is due, single directories add nothing, whether they came before it or
    // after. One check without names is left of the three.
    QTest::newRow("a check of the whole folder takes in its directories")
        << QStringList{"register A", "register B", "run B",      "check A x",
                       "check A",    "check A y",  "finish 5 0", "checked 0"}
        << (run_b + b_done + a_checked) << QStringList{"A", "B"};
    // The run must wait for "check-stopped", because the check holds the lock until then. The
    // stopped check is repeated afterwards with the same directory x, or the change there would be
    // missed.
    QTest::newRow("a user's run during a check stops it and goes first")
        << QStringList{"register A",    "register B", "check B x", "run A",
                       "check-stopped", "finish 2 0", "checked 0"}
        << (QStringList{"check B: x", "stop"} + run_a + a_done + QStringList{"check B: x"})
        << QStringList{"A", "B"};
    // A stop was asked for, but what counts is how the check ended: it was complete, so its result
    // is reported and B is not checked a second time.
    QTest::newRow("a check that ended before the stop is not repeated")
        << QStringList{"register A", "register B", "check B", "run A", "checked 1", "finish 2 0"}
        << (QStringList{
                "check B", "stop",
                "status: B aktualisiert: 1 neu, 0 geändert, 0 entfernt, 0 unverändert, 0 übersprungen."} +
            run_a + a_done)
        << QStringList{"A", "B"};
    // The registration needs the database too, hence "reload" only after the stopped check. The
    // whole check of A comes back once B is read.
    QTest::newRow("an addition during a check stops it and goes first")
        << QStringList{"register A", "check A", "add B", "check-stopped", "finish 5 0", "checked 0"}
        << (QStringList{"check A", "stop", "reload"} + run_b + b_done + a_checked) << QStringList{"A", "B"};
    // The change reported after the removal request is dropped, and so is the stopped check;
    // repeating either would check a folder that is no longer registered.
    QTest::newRow("removing the folder being checked ends its checks")
        << QStringList{"register A", "register B", "check A", "remove A", "check A x", "check-stopped"}
        << (QStringList{"check A", "stop"} + removed) << QStringList{"B"};
    QTest::newRow("a check of a folder not registered is nothing")
        << QStringList{"register A", "check B"} << QStringList{} << QStringList{"A"};
    // Cancelling is meant for runs the user sees. The check gets no "stop" and ends by itself.
    QTest::newRow("cancel does not stop a check")
        << QStringList{"register A", "check A", "cancel", "checked 0"} << a_checked << QStringList{"A"};
    // B's check was waiting and is dropped. The end of script() also makes sure that nothing is
    // left in the queue.
    QTest::newRow("close during a check: no further check")
        << QStringList{"register A", "register B", "check A", "check B", "close"} << a_checked
        << QStringList{"A", "B"};
    // B is registered and C removed in the database, with no signal after the close: no "idle", no
    // "reload", no "start B". The late "finish 2 0" must have no effect either.
    QTest::newRow("close during a run: what waited is done, silently")
        << QStringList{"register A", "register C", "run A", "add B", "remove C", "close", "finish 2 0"}
        << (run_a + QStringList{"status: " + b_waits, "note: " + b_waits, "status: " + removal_waits,
                                "note: " + removal_waits})
        << QStringList{"A", "B"};
}

void TestRunControl::script()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, registry);

    // The home stands before the database is opened and outlasts it. The recorder is created after
    // the control and destroyed before it, as it holds a reference to it.
    TempHome home;
    DatabaseHandler db;
    RunControl control(db);
    Recorder recorder(control, db.db_name);

    // as_const keeps the range-for from detaching, that is copying, the shared list.
    for (const QString &step : std::as_const(steps)) {
        // Only the first space separates, so the texts of "fail" and "notice" keep theirs.
        const QString verb = step.section(u' ', 0, 0);
        const QString rest = step.section(u' ', 1);
        if (verb == u"register") {
            QVERIFY(db.add_folder(path_of(rest)));
            // The folder went into the database past the control, which sends no signal for it and
            // has to be told to read the list.
            control.read_folders();
        } else if (verb == u"add") {
            control.add_folder(path_of(rest));
        } else if (verb == u"remove") {
            control.remove_folder(path_of(rest));
        } else if (verb == u"run") {
            control.start_run(path_of(rest));
        } else if (verb == u"quiet") {
            orv::RunOptions quiet;
            quiet.automatic = true;
            control.start_run(path_of(rest), quiet);
        } else if (verb == u"summary") {
            const QStringList words = rest.split(u' ');
            orv::RunSummary summary;
            // Needs a run in progress, so a "summary" step belongs between the start of a run and
            // its end.
            summary.folder = control.running_folder();
            // value() gives an empty string where a word is missing, and that counts as 0.
            summary.added = words.value(0).toInt();
            summary.changed = words.value(1).toInt();
            summary.removed = words.value(2).toInt();
            summary.unchanged = words.value(3).toInt();
            summary.skipped = words.value(4).toInt();
            summary.automatic = words.contains(u"automatic");
            // A folder found empty carries both flags; the control tells the two cases apart by
            // found_empty.
            summary.unreachable = words.contains(u"unreachable") || words.contains(u"empty");
            summary.found_empty = words.contains(u"empty");
            if (words.contains(u"unreachable"))
                summary.unreachable_reason = QStringLiteral("Der Ordner ist nicht vorhanden.");
            if (words.contains(u"unread")) {
                // As many files as were skipped, so "summary 3 0 0 0 2 unread" lists bild0.jpg and
                // bild1.jpg.
                for (int i = 0; i < summary.skipped; ++i)
                    summary.unread.append({control.running_folder() + QStringLiteral("/bild%1.jpg").arg(i),
                                           orv::FileOutcome::Unsupported});
            }
            control.run_summarized(summary);
        } else if (verb == u"cancel") {
            control.cancel_run();
        } else if (verb == u"fail") {
            control.run_failed(rest);
        } else if (verb == u"notice") {
            control.run_noticed(rest);
        } else if (verb == u"finish" || verb == u"cancelled") {
            // The commit must come first: run_finished may register, remove or start the next run
            // at once, and each of these would meet the old lock.
            recorder.end_worker();
            control.run_finished(rest.section(u' ', 0, 0).toInt(), rest.section(u' ', 1, 1).toInt(),
                                 verb == u"cancelled");
        } else if (verb == u"check") {
            // "check B x" gives the folder /daten/B with the directory /daten/B/x. "check A"
            // leaves the list empty, which means all of A.
            QStringList directories;
            for (const QString &name : rest.split(u' ').mid(1))
                directories << path_of(rest.section(u' ', 0, 0) + u'/' + name);
            control.check_folder(path_of(rest.section(u' ', 0, 0)), directories);
        } else if (verb.startsWith(u"check")) {
            // Takes "checked", "check-stopped" and "check-unreachable". The plain "check" is
            // caught by the branch above, which therefore has to stay first.
            recorder.end_worker();
            orv::RunSummary summary;
            summary.added = rest.section(u' ', 0, 0).toInt();
            summary.changed = rest.section(u' ', 1, 1).toInt();
            summary.removed = rest.section(u' ', 2, 2).toInt();
            summary.was_cancelled = verb == u"check-stopped";
            summary.unreachable = verb == u"check-unreachable";
            // The summary goes in before the end, as for a run, so that the control has the counts
            // when the check is over.
            control.check_summarized(summary);
            control.check_finished(summary.added, 0, summary.was_cancelled);
        } else if (verb == u"close") {
            // The lock goes first, because closing writes the waiting registrations and removals
            // to the database.
            recorder.end_worker();
            control.close_down();
        } else if (verb == u"elsewhere") {
            // The insert has to use the connection that holds the lock, as any other would be shut
            // out. It becomes visible to the control's connection with the COMMIT in end_worker().
            QVERIFY(recorder.worker_lock);
            orv::sql::Statement insert(*recorder.worker_lock, "INSERT INTO folders (path) VALUES (?)");
            insert.bind(1, path_of(rest));
            orv::sql::run_to_end(insert);
        } else {
            // A misspelt step fails the row instead of being passed over and leaving a script that
            // tests less than it says.
            QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
        }
    }
    // get_folders() below would run into a lock that a script had left behind.
    recorder.end_worker();

    QCOMPARE(recorder.log, expected);
    QStringList names;
    for (const QString &path : db.get_folders())
        names << path.mid(root.size());
    QCOMPARE(names, registry);
    // A script must end every run and check it starts, and nothing may still be waiting: a
    // forgotten entry would pass the log unnoticed and start later.
    QVERIFY(!control.is_busy());
    QVERIFY(control.waiting_runs().isEmpty());
    QVERIFY(control.waiting_registrations().isEmpty());
    QVERIFY(control.waiting_removals().isEmpty());
    QVERIFY(!control.is_checking());
    QVERIFY(control.waiting_checks().isEmpty());
}

// The control and its signals need only a QCoreApplication, so this test runs without a display.
QTEST_GUILESS_MAIN(TestRunControl)
#include "test_run_control.moc"

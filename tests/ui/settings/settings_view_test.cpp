// The Settings page: initial values, saving with its refusal and fallbacks, the
// saved label, the restart of a running folder watch, the sample CSV behind
// the column mapping, the Linux launcher, names and keyboard order.
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "settings_fixture.h"
#include "settings_page/settings_form.h"
#include "ui/theme/theme.h"
#include "ui/theme/widgets.h"
#include "ui/tray/companion_settings_rows.h"
#include "ui/version.h"
#include "util/files.h"
#include "util/stop_event.h"

using namespace tarnwick;
using namespace tarnwick::ui;
using namespace Qt::StringLiterals;
using tarnwick::uitest::ScriptedPrompter;
using tarnwick::uitest::SettingsPage;

namespace {

// A widget without an accessibility interface gives an empty name, so a comparison with the
// expected name fails there instead of dereferencing null.
QString accessible_name(QWidget* w) {
  QAccessibleInterface* i = QAccessible::queryAccessibleInterface(w);
  return i ? i->text(QAccessible::Name) : QString();
}

// The list includes the empty entry at index 0, which stands for "not mapped". A sample of four
// columns therefore gives five items, and column n sits at index n + 1.
QStringList items_of(QComboBox* c) {
  QStringList out;
  for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
  return out;
}

// Presses "Load Sample CSV" and waits for the read (on a worker) to end.
void load_sample(SettingsView* v) {
  // Queue the picker's answer with answer_path before calling this; with none queued the picker
  // counts as cancelled and no read takes place. A QVERIFY in a helper returns from the helper
  // only, so after a timeout the calling test runs on with the failure already recorded.
  v->loadSampleButton()->click();
  QVERIFY(QTest::qWaitFor([v] { return !v->sampleLoading(); }, 20000));
}

// Setting the edit text does not choose an entry from the list. The text may name a column that no
// loaded sample offers, which is how a test maps columns before any sample is read.
void set_combo(SettingsView* v, const char* key, const QString& text) {
  v->mappingCombo(key)->setEditText(text);
}

// One header row and two data rows, with CRLF line ends. Column 0 previews as T1 and T2, and
// column 3 as 100 and 200; many expected texts below depend on these exact cells.
const QByteArray kTicketSample =
    "Ticket,Date,Customer,Net\r\nT1,01/02/2025,Acme,100\r\nT2,02/02/2025,Bolt,200\r\n";

}  // namespace

// Qt Test runs each private slot in turn, and a slot ending in _data supplies the rows for the
// slot of the same name. The tests build a page over a temporary home of their own, because
// settings() is shared by the whole process and has to be pointed at a new folder each time.
class SettingsViewTest : public QObject {
  Q_OBJECT
 private slots:
  // Runs once, before the first test, so that every window is built with the theme already
  // applied.
  void initTestCase() { apply_theme(*qApp); }
  void initialValuesFromTheSettings_data();
  void initialValuesFromTheSettings();
  void ticketIdRefusalLeavesTheFileUntouched();
  void saveStoresEveryValueWithItsFallback_data();
  void saveStoresEveryValueWithItsFallback();
  void pollIntervalThatIsNoNumberKeepsTheEarlierValue();
  void savedLabelAndRestartOfARunningWatch();
  void settingsFileThatCannotBeWritten();
  void saveIsOneWriteOffTheGuiThread();
  void folderPicker();
  void sampleWithAHeaderRowGivesNamedEntriesAndPreviews();
  void headerRowSetsSkipRows_data();
  void headerRowSetsSkipRows();
  void unreadableSettingsFileIsSaidOnThePage();
  void longHeaderIsCutAndBareNumbersKeepTheirMapping();
  void savedColumnOutsideTheSampleEndsEmpty();
  void unusableSamplesLeaveTheTableAsItWas_data();
  void unusableSamplesLeaveTheTableAsItWas();
  void onlyPickingAnEntryUpdatesThePreview();
  void launcherFileOnThisPlatform();
  void launcherFailureWithoutADesktopFolder();
  void everyControlIsNamedAndReachableByTab();
};

// Each row pairs a settings file with what the page must show for it. The texts are read by
// position, 0 to 7, so a new value has to go into every row and into the checks at the same place.
void SettingsViewTest::initialValuesFromTheSettings_data() {
  QTest::addColumn<QString>("stored");     // JSON object, or empty for no file
  QTest::addColumn<QStringList>("texts");  // watch, skip, unit, poll, mode, hours, time, ticket combo
  QTest::newRow("no file") << QString() << QStringList{u""_s,       u"0"_s, u"kg"_s,    u"1"_s,
                                                       u"hourly"_s, u"1"_s, u"02:00"_s, u""_s};
  // Every value differs from its default, so a field that ignored the file would show. The stored
  // 0.5 keeps its fraction, and column 3 appears as a bare number because no sample has named it
  // yet.
  QTest::newRow("stored")
      << QStringLiteral(
             R"({"watch_folder":"C:\\Exports","csv_skip_rows":2,"csv_weight_unit":"tonnes","poll_interval_minutes":0.5,)"
             R"("dwt_schedule_mode":"daily","dwt_interval_hours":6,"dwt_daily_time":"07:30","col_idx_ticket_id":3})")
      << QStringList{u"C:\\Exports"_s, u"2"_s, u"tonnes"_s, u"0.5"_s, u"daily"_s, u"6"_s, u"07:30"_s, u"3"_s};
  // Values that cannot be used give the defaults: a poll interval of 0 shows as 1 and null hours
  // show as 1. A column of 2.5 is no whole index, so its combo stays empty.
  QTest::newRow("zero poll, odd columns")
      << QStringLiteral(R"({"poll_interval_minutes":0,"col_idx_ticket_id":2.5,"dwt_interval_hours":null})")
      << QStringList{u""_s, u"0"_s, u"kg"_s, u"1"_s, u"hourly"_s, u"1"_s, u"02:00"_s, u""_s};
  // A stored 1.0 is shown as "1.0", while the default without a file is shown as "1". The column
  // value -1 means not mapped and shows as empty.
  QTest::newRow("saved interval 1.0")
      << QStringLiteral(R"({"poll_interval_minutes":1.0,"col_idx_ticket_id":-1})")
      << QStringList{u""_s, u"0"_s, u"kg"_s, u"1.0"_s, u"hourly"_s, u"1"_s, u"02:00"_s, u""_s};
}

void SettingsViewTest::initialValuesFromTheSettings() {
  QFETCH(QString, stored);
  QFETCH(QStringList, texts);
  // An empty string becomes a null record, for which the fixture writes no file at all. That
  // differs from writing an empty object, and the last check of this test relies on it.
  SettingsPage p(stored.isEmpty() ? Record() : Record::parse(stored.toStdString()));
  SettingsView* v = p.view;
  QCOMPARE(v->watchFolderEdit()->text(), texts[0]);
  QCOMPARE(v->skipRowsEdit()->text(), texts[1]);
  // The radio buttons are looked up by the value that is stored, not by their label.
  QVERIFY(v->weightButton(texts[2])->isChecked());
  QCOMPARE(v->pollEdit()->text(), texts[3]);
  QVERIFY(v->dwtModeButton(texts[4])->isChecked());
  QCOMPARE(v->dwtHoursEdit()->text(), texts[5]);
  QCOMPARE(v->dwtTimeEdit()->text(), texts[6]);
  QCOMPARE(v->dwtTimeEdit()->placeholderText(), QStringLiteral("HH:MM"));
  QCOMPARE(v->mappingCombo("col_idx_ticket_id")->currentText(), texts[7]);
  // Even when the combo shows "3", its list holds only the empty entry: the number is edit text
  // until a sample supplies entries.
  QCOMPARE(items_of(v->mappingCombo("col_idx_ticket_id")), QStringList{QString()});
  QCOMPARE(v->csvStatusLabel()->text(),
           QStringLiteral("No sample loaded — column index numbers can still be typed manually."));
  QCOMPARE(v->sampleLabel("col_idx_ticket_id")->text(), QStringLiteral("—"));
  QCOMPARE(v->savedLabel()->text(), QString());
  QCOMPARE(v->shortcutLabel()->text(), QString());
  QCOMPARE(v->versionLabel()->text(), QStringLiteral("Tarnwick Divovu  v") + QString::fromUtf8(VERSION));
  // Nothing is written by opening the page.
  QCOMPARE(QFile::exists(p.settingsFile()), !stored.isEmpty());
}

// A refused save must have no effect anywhere: not on the file, the settings in memory, the saved
// label or the watch.
void SettingsViewTest::ticketIdRefusalLeavesTheFileUntouched() {
  ScriptedPrompter prompts;
  SettingsPage p(Record{{"watch_folder", "/old"}, {"col_idx_ticket_id", 4}});
  const QByteArray before = p.fileBytes();
  QVERIFY(!before.isEmpty());
  int restarts = 0;
  // The comma expression counts the call and then returns true, the answer of a watch that was
  // running. Any call at all would show in the count.
  p.view->setSyncRestart([&] { return ++restarts, true; });
  p.view->watchFolderEdit()->setText(QStringLiteral("/new"));
  // Three ways of having no usable column: nothing typed, text without a number, and a negative
  // number. Each has to raise its own error box, hence the count of three below.
  for (const QString& ticket : {QString(), QStringLiteral("abc"), QStringLiteral("-1")}) {
    set_combo(p.view, "col_idx_ticket_id", ticket);
    p.view->saveButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(!p.view->saving(), 30000);
  }
  QCOMPARE(prompts.count("error"), 3);
  const auto& box = prompts.prompts().back();
  QCOMPARE(box.title, QStringLiteral("Ticket ID required"));
  QCOMPARE(box.text,
           QStringLiteral("Please map the Ticket ID column before saving.\n\nTicket ID is used to prevent "
                          "duplicate records from being imported. Without it, re-uploading the same file "
                          "would create duplicate waste movements in your account."));
  // Comparing the bytes also catches a rewrite that would store the old values in another layout.
  QCOMPARE(p.fileBytes(), before);
  // The folder typed as "/new" must not reach the settings in memory either, or a later save could
  // carry it into the file.
  QCOMPARE(settings().get("watch_folder"), Record("/old"));
  QCOMPARE(p.view->savedLabel()->text(), QString());
  QCOMPARE(restarts, 0);
}

// The first four columns are typed into the entries. The last holds only the stored values that
// vary by row; the values common to all rows are checked in the test itself.
void SettingsViewTest::saveStoresEveryValueWithItsFallback_data() {
  QTest::addColumn<QString>("skip");
  QTest::addColumn<QString>("hours");
  QTest::addColumn<QString>("time");
  QTest::addColumn<QString>("poll");
  QTest::addColumn<QString>("expected");  // the stored values as JSON
  // Hours may be fractional, so 2.5 is stored as it is. The time "7:5" is accepted and padded to
  // "07:05".
  QTest::newRow("fractions kept")
      << "1"
      << "2.5"
      << "7:5"
      << "0.5"
      << R"({"csv_skip_rows":1,"dwt_interval_hours":2.5,"dwt_daily_time":"07:05",)"
         R"("poll_interval_minutes":0.5})";
  // Each unusable entry falls back by itself: skip rows "x" to 0, hours "0" to 1, and "24:00",
  // past the last hour of the day, to "02:00". The poll interval "2" is usable and is stored as
  // the float 2.0.
  QTest::newRow("fallbacks") << "x"
                             << "0"
                             << "24:00"
                             << "2"
                             << R"({"csv_skip_rows":0,"dwt_interval_hours":1,"dwt_daily_time":"02:00",)"
                                R"("poll_interval_minutes":2.0})";
  // The spaces around " 3 " are ignored. A time needs its minutes: "7" is not read as 07:00 but
  // falls back to "02:00".
  QTest::newRow("bare hour") << " 3 "
                             << "abc"
                             << "7"
                             << "1"
                             << R"({"csv_skip_rows":3,"dwt_interval_hours":1,"dwt_daily_time":"02:00",)"
                                R"("poll_interval_minutes":1.0})";
}

void SettingsViewTest::saveStoresEveryValueWithItsFallback() {
  QFETCH(QString, skip);
  QFETCH(QString, hours);
  QFETCH(QString, time);
  QFETCH(QString, poll);
  QFETCH(QString, expected);
  ScriptedPrompter prompts;
  SettingsPage p;
  SettingsView* v = p.view;
  // The surrounding spaces are there to be trimmed: the stored folder must be "/srv/weighbridge".
  v->watchFolderEdit()->setText(QStringLiteral("  /srv/weighbridge  "));
  // The three combos cover three readings of a text: "2" is column 2, "0 — Customer" is read by
  // its leading number as column 0, and "junk" has no number and is stored as -1. Only the Ticket
  // ID must name a column for the save to go ahead.
  set_combo(v, "col_idx_ticket_id", QStringLiteral("2"));
  set_combo(v, "col_idx_company_name", QStringLiteral("0 — Customer"));
  set_combo(v, "col_idx_net_weight", QStringLiteral("junk"));
  v->skipRowsEdit()->setText(skip);
  v->weightButton(QStringLiteral("tonnes"))->click();
  v->pollEdit()->setText(poll);
  v->dwtModeButton(QStringLiteral("daily"))->click();
  v->dwtHoursEdit()->setText(hours);
  v->dwtTimeEdit()->setText(time);
  v->saveButton()->click();
  QTRY_VERIFY_WITH_TIMEOUT(!v->saving(), 30000);
  // Fallbacks are silent: no box tells the user that an entry was replaced.
  QCOMPARE(prompts.prompts().size(), size_t(0));

  const Record file = p.stored();
  QVERIFY(file.is_object());
  const Record want = Record::parse(expected.toStdString());
  // Looping over the expected record checks just the keys that the row names, so further keys in
  // the file do not matter here.
  for (const auto& [key, value] : want.items()) {
    // The dumped text and the number type are compared together, because comparing the numbers
    // alone might accept 2 where the file must hold 2.0.
    QCOMPARE(QString::fromStdString(file[key].dump()), QString::fromStdString(value.dump()));
    QCOMPARE(file[key].is_number_float(), value.is_number_float());  // 1.0 stays 1.0 in the file
  }
  QCOMPARE(file["watch_folder"], Record("/srv/weighbridge"));
  QCOMPARE(file["col_idx_ticket_id"], Record(2));
  QCOMPARE(file["col_idx_company_name"], Record(0));
  QCOMPARE(file["col_idx_net_weight"], Record(-1));
  // This combo was never touched. Save writes it all the same, as -1, so the file holds unmapped
  // fields explicitly.
  QCOMPARE(file["col_idx_comments"], Record(-1));
  QCOMPARE(file["csv_weight_unit"], Record("tonnes"));
  QCOMPARE(file["dwt_schedule_mode"], Record("daily"));
  // The entries keep what the user typed.
  QCOMPARE(v->dwtTimeEdit()->text(), time);
  QCOMPARE(v->savedLabel()->text(), QStringLiteral("✓ Saved"));
}

// An unreadable poll interval does not fall back to a fixed default as the hours and the time do:
// the 2.5 already stored stays. The entry still shows "abc" afterwards, so entry and file differ
// after such a save.
void SettingsViewTest::pollIntervalThatIsNoNumberKeepsTheEarlierValue() {
  ScriptedPrompter prompts;
  SettingsPage p(Record{{"poll_interval_minutes", 2.5}, {"col_idx_ticket_id", 0}});
  p.view->pollEdit()->setText(QStringLiteral("abc"));
  p.view->dwtTimeEdit()->setText(QStringLiteral("6:45"));
  p.view->saveButton()->click();
  QTRY_VERIFY_WITH_TIMEOUT(!p.view->saving(), 30000);
  const Record file = p.stored();
  QCOMPARE(file["poll_interval_minutes"], Record(2.5));
  QCOMPARE(file["dwt_daily_time"], Record("06:45"));
  QCOMPARE(p.view->pollEdit()->text(), QStringLiteral("abc"));
  QCOMPARE(p.view->savedLabel()->text(), QStringLiteral("✓ Saved"));
}

void SettingsViewTest::savedLabelAndRestartOfARunningWatch() {
  ScriptedPrompter prompts;
  // A mapped Ticket ID is the least a save needs; without it the save would be refused and the
  // restart never reached.
  SettingsPage p(Record{{"col_idx_ticket_id", 0}});
  bool polling = true;
  Record seen_by_restart;
  int restarts = 0;
  // The return value tells the page whether a watch was running, and that picks the wording of the
  // saved label. The local variables are captured by reference, so they have to outlive every save
  // in this test.
  p.view->setSyncRestart([&] {
    ++restarts;
    seen_by_restart = settings().get("watch_folder");  // the new configuration is stored first
    return polling;
  });
  p.view->watchFolderEdit()->setText(QStringLiteral("/srv/new"));
  p.view->saveButton()->click();
  QTRY_VERIFY_WITH_TIMEOUT(!p.view->saving(), 30000);
  QCOMPARE(restarts, 1);
  QCOMPARE(seen_by_restart, Record("/srv/new"));
  QCOMPARE(p.view->savedLabel()->text(), QStringLiteral("✓ Saved — sync restarted with new settings"));
  // Enter in an entry saves too; with the watch not running the label says so.
  polling = false;
  // The key goes to the entry itself, with no click on Save, so this covers the Return shortcut as
  // well as the second answer of the callback.
  QTest::keyClick(p.view->pollEdit(), Qt::Key_Return);
  QTRY_VERIFY_WITH_TIMEOUT(!p.view->saving(), 30000);
  // The callback runs after every successful save, even when no watch is running; it is the
  // callback's false, not a skipped call, that gives the plain label.
  QCOMPARE(restarts, 2);
  QCOMPARE(p.view->savedLabel()->text(), QStringLiteral("✓ Saved"));
  // The label empties itself after three seconds.
  QTRY_COMPARE_WITH_TIMEOUT(p.view->savedLabel()->text(), QString(), 20000);
}

// Covers a write that fails after the entries were accepted. The page has to report it and must
// neither claim to have saved nor restart the watch.
void SettingsViewTest::settingsFileThatCannotBeWritten() {
  ScriptedPrompter prompts;
  SettingsPage p;
  // A file where the settings folder should be: the folder cannot be made.
  QFile blocker(p.home.filePath(QStringLiteral(".tarnwick")));
  // Opening succeeds only because the page was built without stored settings, so no folder of this
  // name exists yet.
  QVERIFY(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  int restarts = 0;
  p.view->setSyncRestart([&] { return ++restarts, true; });
  // The Ticket ID has to be mapped first. Otherwise the refusal would raise the error box and the
  // write would never be tried.
  set_combo(p.view, "col_idx_ticket_id", QStringLiteral("0"));
  p.view->saveButton()->click();
  QTRY_VERIFY_WITH_TIMEOUT(!p.view->saving(), 30000);
  QCOMPARE(prompts.count("error"), 1);
  QCOMPARE(prompts.prompts().back().title, QStringLiteral("Settings Error"));
  QVERIFY(prompts.prompts().back().text.startsWith(QStringLiteral("Could not save the settings:\n")));
  QCOMPARE(p.view->savedLabel()->text(), QString());
  // A restart here would make the watch run on settings that are not in the file.
  QCOMPARE(restarts, 0);
}

// Saving writes the file once, with every field, on a worker; a save asked for
// while one is writing runs after it, so the newest values land last.
void SettingsViewTest::saveIsOneWriteOffTheGuiThread() {
  ScriptedPrompter prompts;
  SettingsPage p(Record{{"col_idx_ticket_id", 0}});
  // Filled on the worker and read on the test's thread, so both sides take the mutex.
  struct Seen {
    std::mutex mu;
    std::vector<std::thread::id> threads;
    std::vector<Record> texts;
  };
  // The writer holds its own shared pointers, so the three objects stay alive for a write that is
  // still running when the test function has returned.
  auto seen = std::make_shared<Seen>();
  auto hold = std::make_shared<StopEvent>();
  auto in_write = std::make_shared<StopEvent>();
  settings().set_writer([seen, hold, in_write](const std::filesystem::path& target, std::string_view text,
                                               std::filesystem::path* failed) {
    {
      // The lock ends before the wait below. Holding it across the wait would block the test when
      // it looks at the count while the write is held.
      std::lock_guard lock(seen->mu);
      seen->threads.push_back(std::this_thread::get_id());
      seen->texts.push_back(Record::parse(text));
    }
    in_write->set();
    hold->wait();
    // After the wait the real write is done, so the file on disk can be checked as well as the
    // recorded texts.
    return replace_file_atomically(target, text, failed);
  });
  // The settings outlive the test, so the writer has to be taken out on every way out, including a
  // failed check. Being declared after the page, this object is destroyed before it.
  struct Restore {
    ~Restore() { settings().set_writer({}); }
  } restore;
  p.view->watchFolderEdit()->setText(QStringLiteral("/first"));
  p.view->dwtTimeEdit()->setText(QStringLiteral("7:5"));
  p.view->saveButton()->click();
  // Getting here already shows that the click did not write on this thread, since the writer waits
  // for a release that only comes further down. The event confirms that the worker has entered the
  // writer.
  QVERIFY(in_write->wait_for(std::chrono::seconds(30)));
  QVERIFY(p.view->saving());
  // Asked again while the first write is held: it waits for the first.
  p.view->watchFolderEdit()->setText(QStringLiteral("/second"));
  p.view->saveButton()->click();
  {
    std::lock_guard lock(seen->mu);
    // Still one write: the second save is queued behind the held one and has not started.
    QCOMPARE(seen->threads.size(), std::size_t(1));
  }
  // The release stays in force, so the second write passes its wait without being held again.
  hold->set();
  QTRY_VERIFY_WITH_TIMEOUT(!p.view->saving(), 30000);
  std::lock_guard lock(seen->mu);
  QCOMPARE(seen->threads.size(), std::size_t(2));  // one write per save, not one per field
  for (const auto& id : seen->threads) QVERIFY(id != std::this_thread::get_id());
  // The first write carries "/first" although the entry already said "/second" while it was held:
  // the values are taken when Save is pressed, not when the file is written.
  QCOMPARE(seen->texts[0]["watch_folder"], Record("/first"));
  QCOMPARE(seen->texts[0]["dwt_daily_time"], Record("07:05"));
  QCOMPARE(seen->texts[1]["watch_folder"], Record("/second"));
  QCOMPARE(p.stored()["watch_folder"], Record("/second"));
  QCOMPARE(p.stored()["dwt_daily_time"], Record("07:05"));
  QCOMPARE(p.view->savedLabel()->text(), QStringLiteral("✓ Saved"));
  QCOMPARE(prompts.prompts().size(), size_t(0));
}

void SettingsViewTest::folderPicker() {
  ScriptedPrompter prompts;
  SettingsPage p;
  p.view->watchFolderEdit()->setText(QStringLiteral("/kept"));
  // No answer has been queued, so the picker returns as if the user had cancelled, and the typed
  // folder must stay.
  p.view->browseButton()->click();  // cancelled
  QCOMPARE(p.view->watchFolderEdit()->text(), QStringLiteral("/kept"));
  prompts.answer_path(QStringLiteral("/srv/exports"));
  p.view->browseButton()->click();
  // The path is shown with the platform's own separators, so on Windows the expected text has
  // backslashes.
  QCOMPARE(p.view->watchFolderEdit()->text(), QDir::toNativeSeparators(QStringLiteral("/srv/exports")));
  // The cancelled picker counts too, because the prompter records each question, whatever the
  // answer.
  QCOMPARE(prompts.count("pick_folder"), 2);
  QCOMPARE(prompts.prompts().back().title, QStringLiteral("Select Watch Folder"));
  QVERIFY(!QFile::exists(p.settingsFile()));  // nothing stored before Save
}

// Follows one sample through loading, mapping and saving, then loads it again with the header
// already skipped. Both loads must give the same entries and previews.
void SettingsViewTest::sampleWithAHeaderRowGivesNamedEntriesAndPreviews() {
  ScriptedPrompter prompts;
  // Only the net weight is stored. The Ticket ID is typed before the load instead, so the test
  // covers both sources of a mapping: typed text and a saved column.
  SettingsPage p(Record{{"col_idx_net_weight", 3}});
  SettingsView* v = p.view;
  set_combo(v, "col_idx_ticket_id", QStringLiteral("0"));
  prompts.answer_path(p.sample(QStringLiteral("sample.csv"), kTicketSample));
  load_sample(v);
  QCOMPARE(prompts.prompts().size(), size_t(1));
  QCOMPARE(prompts.prompts().front().title, QStringLiteral("Select Sample CSV"));
  // The header row is no data row: Skip rows becomes 1 and the page says so.
  QCOMPARE(v->csvStatusLabel()->text(), QStringLiteral("✓  4 columns, 2 data row(s) — sample.csv"));
  // The entry went from 0 to 1 by itself. That is why the status counts 2 data rows and not 3.
  QCOMPARE(v->skipRowsEdit()->text(), QStringLiteral("1"));
  QCOMPARE(v->headerNoteLabel()->text(),
           QStringLiteral("First row looks like a header — Skip rows set to 1."));
  QCOMPARE(v->csvColumnCount(), 4);
  // The entry texts begin with the column index, so two columns of the same name would still be
  // told apart and Save can read the number back.
  const QStringList entries{u""_s, u"0 — Ticket"_s, u"1 — Date"_s, u"2 — Customer"_s, u"3 — Net"_s};
  for (const FieldDef& d : kFieldDefs) QCOMPARE(items_of(v->mappingCombo(std::string(d.key))), entries);
  // The bare "0" typed before the load has become the full entry of that column; the mapping
  // itself is unchanged.
  QCOMPARE(v->mappingCombo("col_idx_ticket_id")->currentText(), QStringLiteral("0 — Ticket"));
  QCOMPARE(v->sampleLabel("col_idx_ticket_id")->text(), QStringLiteral("T1  ·  T2"));
  // The saved column comes back for a combo that was empty.
  QCOMPARE(v->mappingCombo("col_idx_net_weight")->currentText(), QStringLiteral("3 — Net"));
  QCOMPARE(v->sampleLabel("col_idx_net_weight")->text(), QStringLiteral("100  ·  200"));
  QCOMPARE(v->mappingCombo("col_idx_comments")->currentText(), QString());
  QCOMPARE(v->sampleLabel("col_idx_comments")->text(), QStringLiteral("—"));
  // Save reads the column number before the name.
  v->saveButton()->click();
  QTRY_VERIFY_WITH_TIMEOUT(!v->saving(), 30000);
  QCOMPARE(p.stored()["col_idx_ticket_id"], Record(0));
  QCOMPARE(p.stored()["col_idx_net_weight"], Record(3));
  QCOMPARE(p.stored()["csv_skip_rows"], Record(1));

  // With the header skipped by hand, the header still names the columns and
  // the previews show the first data rows.
  v->skipRowsEdit()->setText(QStringLiteral("1"));
  prompts.answer_path(p.sample(QStringLiteral("sample.csv"), kTicketSample));
  load_sample(v);
  QCOMPARE(items_of(v->mappingCombo("col_idx_ticket_id")), entries);
  QCOMPARE(v->mappingCombo("col_idx_ticket_id")->currentText(), QStringLiteral("0 — Ticket"));
  QCOMPARE(v->sampleLabel("col_idx_ticket_id")->text(), QStringLiteral("T1  ·  T2"));
  QCOMPARE(v->csvStatusLabel()->text(), QStringLiteral("✓  4 columns, 2 data row(s) — sample.csv"));
  // Skip rows was already 1, so the note about changing it must not be left over from the first
  // load.
  QVERIFY(v->headerNoteLabel()->isHidden());  // nothing was changed this time
}

// Varies the count typed before loading against files with and without a header. A note is
// expected only where the page itself raised the count.
void SettingsViewTest::headerRowSetsSkipRows_data() {
  QTest::addColumn<QString>("skip");  // the entry before loading
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<QString>("skipAfter");
  QTest::addColumn<bool>("noted");
  QTest::addColumn<QString>("ticketEntry");  // the entry of column 0
  QTest::addColumn<QString>("netPreview");   // column 3, mapped as the net weight
  QTest::newRow("header, skip 0") << "0" << kTicketSample << "1" << true << "0 — Ticket"
                                  << "100  ·  200";
  // An empty entry counts as 0 rows to skip and is filled in with 1 just the same.
  QTest::newRow("header, skip empty") << "" << kTicketSample << "1" << true << "0 — Ticket"
                                      << "100  ·  200";
  // The first row holds a date and a weight, so it is not taken for a header and the count stays
  // 0. It still names the columns, giving "0 — T1", and the preview starts with the row after it:
  // 200 and 300, not 100.
  QTest::newRow("no header")
      << "0" << QByteArray("T1,01/02/2025,Acme,100\r\nT2,02/02/2025,Bolt,200\r\nT3,03/02/2025,Crane,300\r\n")
      << "0" << false << "0 — T1"
      << "200  ·  300";
  // The count is already right, so nothing changes and no note appears, yet the names still come
  // from the skipped row.
  QTest::newRow("header skipped by hand") << "1" << kTicketSample << "1" << false << "0 — Ticket"
                                          << "100  ·  200";
  // Here the rows hold no date, and the lines end in LF alone. The first row must still be
  // recognised as a header.
  QTest::newRow("header of names only")
      << "0" << QByteArray("Ticket,Customer,Vehicle Reg,Net\nT1,Acme,AB12CDE,100\nT2,Bolt,CD34EFG,200\n")
      << "1" << true << "0 — Ticket"
      << "100  ·  200";
}

void SettingsViewTest::headerRowSetsSkipRows() {
  QFETCH(QString, skip);
  QFETCH(QByteArray, bytes);
  QFETCH(QString, skipAfter);
  QFETCH(bool, noted);
  QFETCH(QString, ticketEntry);
  QFETCH(QString, netPreview);
  ScriptedPrompter prompts;
  SettingsPage p(Record{{"col_idx_net_weight", 3}});
  SettingsView* v = p.view;
  v->skipRowsEdit()->setText(skip);
  prompts.answer_path(p.sample(QStringLiteral("s.csv"), bytes));
  load_sample(v);
  QCOMPARE(v->skipRowsEdit()->text(), skipAfter);
  const QString note = QStringLiteral("First row looks like a header — Skip rows set to 1.");
  QCOMPARE(v->headerNoteLabel()->isVisible(), noted);
  QCOMPARE(v->headerNoteLabel()->text(), noted ? note : QString());
  // A screen reader hears it with the entry.
  QCOMPARE(v->skipRowsEdit()->accessibleDescription(), noted ? note : QString());
  // Index 1 is column 0, because the empty entry comes first.
  QCOMPARE(v->mappingCombo("col_idx_ticket_id")->itemText(1), ticketEntry);
  QCOMPARE(v->sampleLabel("col_idx_net_weight")->text(), netPreview);
  if (noted) {
    // Typing another count makes the note stale: it goes.
    v->skipRowsEdit()->setFocus();
    // The old count is selected so that the typed "2" replaces it. Real key presses are used, as
    // the note has to react to what a user types.
    v->skipRowsEdit()->selectAll();
    QTest::keyClicks(v->skipRowsEdit(), QStringLiteral("2"));
    QVERIFY(v->headerNoteLabel()->isHidden());
    QCOMPARE(v->skipRowsEdit()->accessibleDescription(), QString());
  }
}

// The window is built by hand here, because the fixture can only start from a record that it saves
// itself, never from a damaged file.
void SettingsViewTest::unreadableSettingsFileIsSaidOnThePage() {
  // Written before the window opens, as a damaged file would be found at start.
  QTemporaryDir home;
  QDir(home.path()).mkpath(QStringLiteral(".tarnwick"));
  {
    QFile f(home.filePath(QStringLiteral(".tarnwick/settings.json")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The brackets balance, so the text is well formed; it is the nesting, 60000 arrays deep, that
    // must be turned down without bringing the program down.
    f.write(QByteArray(60000, '[') + QByteArray(60000, ']'));
  }
  // Has to come after the file is written and before the window is made, so that the damaged file
  // is what gets read.
  settings().reset_home(home.path().toStdString());
  uitest::MainWindowHarness harness(uitest::fake_site());
  auto* v = harness.show<SettingsView>("settings");
  QLabel* notice = v->settingsNoticeLabel();
  QVERIFY(notice->isVisible());
  // Only the start and the end of the notice are compared, because the kept file's name ends in a
  // part that the test cannot know beforehand.
  QVERIFY2(notice->text().startsWith(QStringLiteral("The settings file could not be read; it was kept as "
                                                    "settings.json.unreadable-")),
           qPrintable(notice->text()));
  QVERIFY(notice->text().endsWith(QStringLiteral(" and the default settings are used.")));
  // One file means that the damaged one was renamed, not copied, and that no new settings file was
  // written at start.
  QCOMPARE(QDir(home.filePath(QStringLiteral(".tarnwick"))).entryList(QDir::Files).size(), 1);
  QCOMPARE(v->skipRowsEdit()->text(), QStringLiteral("0"));  // the defaults
  // Saving makes the defaults the user's settings: the notice goes.
  ScriptedPrompter prompts;
  set_combo(v, "col_idx_ticket_id", QStringLiteral("0"));
  v->saveButton()->click();
  QTRY_VERIFY_WITH_TIMEOUT(!v->saving(), 30000);
  QVERIFY(notice->isHidden());
  // Now two: the new settings.json and the damaged file, which a save must not remove.
  QCOMPARE(QDir(home.filePath(QStringLiteral(".tarnwick"))).entryList(QDir::Files).size(), 2);
}

void SettingsViewTest::longHeaderIsCutAndBareNumbersKeepTheirMapping() {
  ScriptedPrompter prompts;
  SettingsPage p;
  SettingsView* v = p.view;
  // Column 1 has an empty header, so its entry will be the bare "1". Typing that number before the
  // load shows that the mapping survives when there is no name to add.
  set_combo(v, "col_idx_comments", QStringLiteral("1"));
  prompts.answer_path(p.sample(QStringLiteral("long.csv"),
                               "Customer Account Name in Full,,Net\nAcme Skips Ltd,first,10\nB,second,20\n"));
  load_sample(v);
  // The 29 characters of the first header are cut to the first 22, ending in the space after
  // "Name", plus the ellipsis.
  QCOMPARE(items_of(v->mappingCombo("col_idx_company_name")),
           (QStringList{u""_s, u"0 — Customer Account Name …"_s, u"1"_s, u"2 — Net"_s}));
  QCOMPARE(v->mappingCombo("col_idx_comments")->currentText(), QStringLiteral("1"));
  QCOMPARE(v->sampleLabel("col_idx_comments")->text(), QStringLiteral("first  ·  second"));
  QComboBox* company = v->mappingCombo("col_idx_company_name");
  // The full header remains as the tooltip of the list entry. The combo's own tooltip, checked
  // below, is the text it currently shows, cut name included.
  QCOMPARE(company->itemData(1, Qt::ToolTipRole).toString(), QStringLiteral("Customer Account Name in Full"));
  QCOMPARE(v->mappingCombo("col_idx_comments")->toolTip(), QStringLiteral("1"));
  company->setCurrentIndex(1);
  QCOMPARE(company->toolTip(), QStringLiteral("0 — Customer Account Name …"));
}

// Column 7 is saved, but the sample has columns 0 to 4. Both combos are emptied by the load, while
// the file keeps 7 until a save succeeds.
void SettingsViewTest::savedColumnOutsideTheSampleEndsEmpty() {
  ScriptedPrompter prompts;
  SettingsPage p(Record{{"col_idx_vehicle_reg", 7}, {"col_idx_ticket_id", 7}});
  SettingsView* v = p.view;
  // Before any sample is loaded nothing can rule the number out, so it is shown as stored.
  QCOMPARE(v->mappingCombo("col_idx_vehicle_reg")->currentText(), QStringLiteral("7"));
  prompts.answer_path(p.sample(QStringLiteral("five.csv"), "a,b,c,d,e\n1,2,3,4,5\n"));
  load_sample(v);
  QCOMPARE(v->mappingCombo("col_idx_vehicle_reg")->currentText(), QString());
  QCOMPARE(v->mappingCombo("col_idx_ticket_id")->currentText(), QString());
  // Save refuses for the Ticket ID; once it is mapped, the other field stores -1.
  v->saveButton()->click();
  QTRY_VERIFY_WITH_TIMEOUT(!v->saving(), 30000);
  QCOMPARE(prompts.count("error"), 1);
  // The refused save left the other field alone as well: 7 is still in the file, although its
  // combo is empty.
  QCOMPARE(p.stored()["col_idx_vehicle_reg"], Record(7));
  set_combo(v, "col_idx_ticket_id", QStringLiteral("4 — e"));
  v->saveButton()->click();
  QTRY_VERIFY_WITH_TIMEOUT(!v->saving(), 30000);
  QCOMPARE(p.stored()["col_idx_vehicle_reg"], Record(-1));
  QCOMPARE(p.stored()["col_idx_ticket_id"], Record(4));
}

// The "kind" column is the prompt expected: a warning when the file has no rows left, an error
// when it could not be read.
void SettingsViewTest::unusableSamplesLeaveTheTableAsItWas_data() {
  QTest::addColumn<QString>("skip");
  QTest::addColumn<QByteArray>("bytes");  // empty: the picked path is a folder
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QString>("title");
  QTest::addColumn<QString>("text");
  // The only row is the header, and skipping one row leaves nothing to preview.
  QTest::newRow("header only, skip 1") << "1" << QByteArray("Ticket,Date,Customer,Net\r\n") << "warning"
                                       << "Empty CSV"
                                       << "No data rows found after skipping the specified number of rows.";
  // The line " , ," does have cells, but they hold nothing except spaces, so it counts as blank
  // like the empty lines around it.
  QTest::newRow("blank lines") << "0" << QByteArray("\n , ,\n\n") << "warning"
                               << "Empty CSV"
                               << "No data rows found after skipping the specified number of rows.";
  QTest::newRow("unreadable") << "0" << QByteArray() << "error"
                              << "CSV Error"
                              << "Could not read the file — unsupported encoding.";
}

void SettingsViewTest::unusableSamplesLeaveTheTableAsItWas() {
  QFETCH(QString, skip);
  QFETCH(QByteArray, bytes);
  QFETCH(QString, kind);
  QFETCH(QString, title);
  QFETCH(QString, text);
  ScriptedPrompter prompts;
  SettingsPage p;
  SettingsView* v = p.view;
  // A sample loaded first, which the failing one must leave alone.
  prompts.answer_path(p.sample(QStringLiteral("good.csv"), kTicketSample));
  // This load also sets Skip rows to 1, which is why the test writes the row's own count into the
  // entry before the second load.
  load_sample(v);
  QComboBox* ticket = v->mappingCombo("col_idx_ticket_id");
  ticket->setCurrentIndex(1);
  const QString status = v->csvStatusLabel()->text();

  v->skipRowsEdit()->setText(skip);
  // Empty bytes make the home folder itself the picked path, which cannot be opened as a file.
  prompts.answer_path(bytes.isEmpty() ? p.home.path() : p.sample(QStringLiteral("bad.csv"), bytes));
  load_sample(v);
  QCOMPARE(prompts.count(kind.toStdString()), 1);
  QCOMPARE(prompts.prompts().back().title, title);
  QCOMPARE(prompts.prompts().back().text, text);
  QCOMPARE(v->csvStatusLabel()->text(), status);
  // The empty entry and the four columns of the good sample: the failed load neither cleared nor
  // refilled the list.
  QCOMPARE(items_of(ticket).size(), 5);
  QCOMPARE(ticket->currentText(), QStringLiteral("0 — Ticket"));
  QCOMPARE(v->csvColumnCount(), 4);
  // A cancelled picker changes nothing either.
  load_sample(v);
  QCOMPARE(v->csvStatusLabel()->text(), status);
}

void SettingsViewTest::onlyPickingAnEntryUpdatesThePreview() {
  ScriptedPrompter prompts;
  SettingsPage p;
  SettingsView* v = p.view;
  prompts.answer_path(p.sample(QStringLiteral("s.csv"), kTicketSample));
  load_sample(v);
  QComboBox* c = v->mappingCombo("col_idx_company_name");
  QCOMPARE(c->currentText(), QString());
  c->setFocus();
  // The combo starts on the empty entry, index 0, so one press down reaches index 1, which is
  // column 0.
  QTest::keyClick(c, Qt::Key_Down);  // picks "0 — Ticket" from the list
  QCOMPARE(c->currentText(), QStringLiteral("0 — Ticket"));
  QCOMPARE(v->sampleLabel("col_idx_company_name")->text(), QStringLiteral("T1  ·  T2"));
  QTest::keyClick(c, Qt::Key_Down);
  QCOMPARE(v->sampleLabel("col_idx_company_name")->text(), QStringLiteral("01/02/2025  ·  02/02/2025"));
  // Typed text does not run the preview, but Save reads it.
  c->lineEdit()->selectAll();
  // The preview keeps showing the dates of column 1 while the text says 7, so preview and text may
  // differ until an entry is picked.
  QTest::keyClicks(c->lineEdit(), QStringLiteral("7"));  // no such entry: kept as typed
  QCOMPARE(c->currentText(), QStringLiteral("7"));
  QCOMPARE(v->sampleLabel("col_idx_company_name")->text(), QStringLiteral("01/02/2025  ·  02/02/2025"));
  QCOMPARE(items_of(c).size(), 5);  // typing adds no entry
  set_combo(v, "col_idx_ticket_id", QStringLiteral("0"));
  // Return in an editable combo box would by default add the typed text to its list. The item
  // count after the save shows that Return only saves here.
  QTest::keyClick(c->lineEdit(), Qt::Key_Return);  // Enter saves
  QTRY_VERIFY_WITH_TIMEOUT(!v->saving(), 30000);
  QCOMPARE(items_of(c).size(), 5);
  // A typed 7 is stored although the sample has only columns 0 to 3. Only loading a sample empties
  // a column that lies outside it.
  QCOMPARE(p.stored()["col_idx_company_name"], Record(7));
}

void SettingsViewTest::launcherFileOnThisPlatform() {
  if (platform_shortcut_kind() != ShortcutKind::desktop_entry)
    QSKIP("the launcher file is made where PowerShell is not");
  ScriptedPrompter prompts;
  SettingsPage p;
  QTemporaryDir base;
  // The folder name holds characters that a shell would expand or treat as quotes, so a path that
  // went through a shell unescaped would miss the folder.
  const QString home = base.filePath(QStringLiteral("h$o`m'e"));
  QVERIFY(QDir().mkpath(home + QStringLiteral("/Desktop")));
  QTemporaryDir config;  // no user-dirs file: the desktop is ~/Desktop
  // The launcher code finds the desktop through the environment of the process, which the other
  // tests share, so the old values are kept and put back.
  const QByteArray old_home = qgetenv("HOME"), old_config = qgetenv("XDG_CONFIG_HOME");
  qputenv("HOME", home.toUtf8());
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  const QString file = home + QStringLiteral("/Desktop/Tarnwick Divovu.desktop");
  for (int press = 0; press < 2; ++press) {  // the second press replaces the file
    p.view->shortcutButton()->click();
    QCOMPARE(p.view->shortcutLabel()->text(), QStringLiteral("✓  Shortcut created on Desktop"));
    QVERIFY(QFile::exists(file));
  }
  qputenv("HOME", old_home);
  qputenv("XDG_CONFIG_HOME", old_config);
  QCOMPARE(prompts.prompts().size(), size_t(0));
  QVERIFY(QFileInfo(file).isExecutable());
  QFile f(file);
  QVERIFY(f.open(QIODevice::ReadOnly));
  // Splitting into lines makes each check below match a whole line, so extra text before or after
  // a value fails it.
  const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
  const QString exe = QCoreApplication::applicationFilePath();
  QVERIFY(lines.contains(QStringLiteral("[Desktop Entry]")));
  QVERIFY(lines.contains(QStringLiteral("Type=Application")));
  QVERIFY(lines.contains(QStringLiteral("Name=Tarnwick Divovu")));
  QVERIFY(lines.contains(QStringLiteral("Path=") + QFileInfo(exe).absolutePath()));
  QVERIFY(lines.contains(QStringLiteral("Exec=\"") + exe + QStringLiteral("\"")));
  // No bundled icon beside the test program: the program itself.
  QVERIFY(lines.contains(QStringLiteral("Icon=") + exe));
  // Hidden files are listed too, so a temporary file left behind by either of the two presses
  // would show up.
  QCOMPARE(QDir(home + QStringLiteral("/Desktop")).entryList(QDir::Files | QDir::Hidden),
           QStringList{QStringLiteral("Tarnwick Divovu.desktop")});
}

void SettingsViewTest::launcherFailureWithoutADesktopFolder() {
  if (platform_shortcut_kind() != ShortcutKind::desktop_entry)
    QSKIP("the launcher file is made where PowerShell is not");
  ScriptedPrompter prompts;
  SettingsPage p;
  // The home exists but has no Desktop folder in it, and the empty configuration folder names no
  // other desktop.
  QTemporaryDir home, config;
  const QByteArray old_home = qgetenv("HOME"), old_config = qgetenv("XDG_CONFIG_HOME");
  qputenv("HOME", home.path().toUtf8());
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  p.view->shortcutButton()->click();
  // The environment is restored before the first check, because a failing check returns from the
  // test at once.
  qputenv("HOME", old_home);
  qputenv("XDG_CONFIG_HOME", old_config);
  QCOMPARE(p.view->shortcutLabel()->text(), QStringLiteral("✗  Failed — see console"));
  QCOMPARE(prompts.count("error"), 1);
  QCOMPARE(prompts.prompts().back().title, QStringLiteral("Shortcut Error"));
  // Only the start and the path are checked; the rest of the message may vary. The path has to be
  // there so that the user can see which folder was meant.
  QVERIFY2(prompts.prompts().back().text.startsWith(QStringLiteral("Could not create shortcut:\n")) &&
               prompts.prompts().back().text.contains(home.path()),
           qPrintable(prompts.prompts().back().text));
}

void SettingsViewTest::everyControlIsNamedAndReachableByTab() {
  SettingsPage p;
  // Keyboard focus needs a window that is really on screen, so the Tab walk cannot start before
  // this.
  QVERIFY(QTest::qWaitForWindowExposed(p.w));
  SettingsView* v = p.view;
  struct Named {
    QWidget* w;
    const char* name;
  };
  const Named named[] = {
      {v->watchFolderEdit(), "Watch Folder"},
      {v->browseButton(), "Browse"},
      {v->skipRowsEdit(), "Skip rows at top"},
      {v->weightButton(u"kg"_s), "kg"},
      {v->weightButton(u"tonnes"_s), "Tonnes  (× 1000 → stored as kg)"},
      {v->loadSampleButton(), "Load Sample CSV"},
      {v->mappingCombo("col_idx_company_name"), "Company Name"},
      {v->mappingCombo("col_idx_comments"), "Comments/Notes"},
      {v->mappingCombo("col_idx_ticket_id"), "Ticket ID"},
      {v->pollEdit(), "Auto-poll every"},
      {v->dwtModeButton(u"hourly"_s), "Every"},
      {v->dwtHoursEdit(), "hour(s)"},
      {v->dwtModeButton(u"daily"_s), "Once daily at"},
      {v->dwtTimeEdit(), "(24hr, your PC's local time)"},
      {v->shortcutButton(), "Create Desktop Shortcut"},
      {v->companionRows()->startWithWindowsSwitch(), "Start Divovu when I sign in to Windows"},
      {v->companionRows()->startWatchingSwitch(), "Start watching when the program starts"},
      {v->companionRows()->keepWatchingSwitch(), "Keep watching when the window is closed"},
      {v->companionRows()->notificationsSwitch(), "Show notifications for problems that need a person"},
      {v->companionRows()->openLogFolderButton(), "Open log folder"},
      {v->saveButton(), "Save Settings"},
  };
  // The names are compared in full, so changing a visible label means changing the table above
  // too.
  for (const auto& n : named) QCOMPARE(accessible_name(n.w), QString::fromUtf8(n.name));

  // Tab walks the page in reading order, from the watch folder to Save.
  std::vector<QWidget*> order = {v->watchFolderEdit(), v->browseButton(), v->skipRowsEdit(),
                                 v->weightButton(u"kg"_s), v->loadSampleButton()};
  // The combos are expected in the order of the field table, so a new field joins the walk without
  // a change here.
  for (const FieldDef& d : kFieldDefs) order.push_back(v->mappingCombo(std::string(d.key)));
  // Only the "hourly" button is listed, as only "kg" was above: Tab stops once in a group of radio
  // buttons, at the checked one, and these two are checked by default. The casts give the list a
  // single element type.
  for (QWidget* w :
       {static_cast<QWidget*>(v->pollEdit()), static_cast<QWidget*>(v->dwtModeButton(u"hourly"_s)),
        static_cast<QWidget*>(v->dwtHoursEdit()), static_cast<QWidget*>(v->dwtTimeEdit()),
        static_cast<QWidget*>(v->shortcutButton())})
    order.push_back(w);
  const CompanionSettingsRows* rows = v->companionRows();
  for (QWidget* w :
       {static_cast<QWidget*>(rows->startWithWindowsSwitch()),
        static_cast<QWidget*>(rows->startWatchingSwitch()), static_cast<QWidget*>(rows->keepWatchingSwitch()),
        static_cast<QWidget*>(rows->notificationsSwitch()),
        static_cast<QWidget*>(rows->openLogFolderButton()), static_cast<QWidget*>(v->saveButton())})
    order.push_back(w);
  v->watchFolderEdit()->setFocus();
  // Focus may arrive only after some events have been handled. Starting earlier would send the
  // first Tab to the wrong widget.
  QTRY_VERIFY(v->watchFolderEdit()->hasFocus());
  for (size_t i = 1; i < order.size(); ++i) {
    // Each Tab goes to the widget that has the focus at that moment, as a real key press would.
    // One unexpected stop therefore fails at its own step and not at the end of the walk.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* f = QApplication::focusWidget();
    // A combo box's own line edit holds the focus for it.
    if (f && f->parentWidget() && qobject_cast<QComboBox*>(f->parentWidget())) f = f->parentWidget();
    // The message gives the step and the name of the widget that was reached, which is enough to
    // find where the order broke.
    QVERIFY2(f == order[i],
             qPrintable(QStringLiteral("step %1: %2").arg(i).arg(f ? accessible_name(f) : u"none"_s)));
  }
}

// Creates the application object that initTestCase themes and then runs the slots. The class is
// declared in a .cpp file, so its generated meta-object code has to be included after it.
QTEST_MAIN(SettingsViewTest)
#include "settings_view_test.moc"

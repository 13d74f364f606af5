// tarnwick_screenshot OUTDIR [PAGE ...]
// Saves login.png, login_remembered.png and main_<page>.png for each page (all
// pages when none is named). With TARNWICK_DEMO_EMAIL and TARNWICK_DEMO_PASSWORD
// set, it signs in through the login window against the configured backend;
// otherwise the main window shows with an offline stand-in of the backend.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "backend/supabase_client.h"
#include "dwt/interrupted_run.h"
#include "movement_samples.h"
#include "pick_list_shots.h"
#include "review_samples.h"
#include "shot_support.h"
#include "ui/app_flow.h"
#include "ui/dialogs/staged_record_edit.h"
#include "ui/dialogs/template_editor.h"
#include "ui/gui_queue.h"
#include "ui/login/login_window.h"
#include "ui/main_window/dwt_view.h"
#include "ui/main_window/import_review.h"
#include "ui/main_window/main_window.h"
#include "ui/main_window/movements_view.h"
#include "ui/main_window/sync_view.h"
#include "ui/text.h"
#include "ui/theme/date_drop_down.h"
#include "ui/theme/forms.h"
#include "ui/theme/palette.h"
#include "ui/theme/record_table.h"
#include "ui/theme/theme.h"
#include "ui/theme/widgets.h"
#include "ui/tray/companion.h"
#include "ui/tray/tray_controller.h"
#include "ui_test_support.h"

using namespace tarnwick;
using namespace tarnwick::ui;
using namespace Qt::StringLiterals;

namespace tarnwick::ui {
// Renders the application's windows to PNG files in one folder: the login window in several states
// and a table of made-up rows, then the main window page by page, and last a message box and a
// form dialog. One set of services feeds it all, either the configured backend or an in-memory
// fake. AppFlow takes the login window on to the main window, which the page shots and both
// closing dialogs need, so a failed sign-in ends the run early. Each shot's result is folded into
// one flag that decides the exit code.
bool settings_extra_shots(MainWindow& main, const QDir& dir);  // settings_shots.cpp
}

using shots::save;
using shots::settle;
using shots::wait_until;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The login windows below are shown and closed while no other window is open, which Qt would by
  // default take as the end of the application.
  app.setQuitOnLastWindowClosed(false);
  apply_theme(app);
  // Exit code 2 means wrong usage; 1 stands for a failed shot or a main window that did not open.
  if (argc < 2) {
    std::fprintf(stderr, "usage: tarnwick_screenshot OUTDIR [PAGE ...]\n");
    return 2;
  }
  QDir dir(QString::fromLocal8Bit(argv[1]));
  dir.mkpath(QStringLiteral("."));
  std::vector<std::string> pages;
  for (int i = 2; i < argc; ++i) pages.emplace_back(argv[i]);
  if (pages.empty())
    pages = {"sync", "movements", "dwt", "vehicles", "customers", "wastes", "import_templates", "settings"};

  const char* email = std::getenv("TARNWICK_DEMO_EMAIL");
  const char* password = std::getenv("TARNWICK_DEMO_PASSWORD");
  // All three variables must be set to go online. Only the pointers are tested, so a variable set
  // to an empty string counts as set.
  const bool online = email && password && std::getenv("TARNWICK_SUPABASE_URL");
  // Offline: the real client over the in-memory fake, signed in, empty lists.
  std::shared_ptr<uitest::FakeSite> fake = online ? nullptr : uitest::fake_site(true, "demo@tarnwick.local");
  // fake is null when online, so it is read only on the offline branch. It stays in scope until
  // main returns, and so outlives the windows that use its services.
  std::shared_ptr<const Services> services = online ? default_services() : fake->services;
  // Shots are joined with &= and not &&, so a failed one leaves the flag false but the later ones
  // are still taken.
  bool ok = true;

  {
    // The remembered-session banner, without touching any stored session.
    auto quiet = std::make_shared<Services>(*services);
    // The override goes on a copy, because AppFlow starts from the shared services further down
    // and must get them unchanged. An empty Record means no remembered session.
    quiet->load_saved_session = [] { return Record(); };
    LoginWindow w(quiet);
    // One hour, 60 * 60 * 1000 = 3,600,000 ms, so that no tick falls while the shots are taken.
    w.setTickInterval(60 * 60 * 1000);
    w.show();
    // The result is not used: a window that is not idle after 5 seconds is shot as it stands.
    wait_until([&] { return w.state() == LoginWindow::State::Idle; }, 5000);
    settle(200);
    ok &= save(&w, dir, QStringLiteral("login.png"));
    // The address from the environment is used whenever it is set, even if the run is offline
    // because another variable is missing.
    w._start_auto_login(Record{{"email", email ? email : "demo@tarnwick.local"}});
    ok &= save(&w, dir, QStringLiteral("login_remembered.png"));
    // The auto-login is ended before the failure is put in, so the error shot does not mix the two
    // states.
    w._cancel_auto_login();
    w._on_fail(QStringLiteral("Invalid email or password."));
    ok &= save(&w, dir, QStringLiteral("login_error.png"));
    w.close();
  }

  {
    // A fresh install without backend settings: the message in full, Sign In off.
    auto bare = std::make_shared<Services>(*services);
    bare->load_saved_session = [] { return Record(); };
    // The text comes from the real loader, called without values and with a path that does not
    // exist, so the shot follows its wording. If the loader threw nothing, the empty string would
    // report no problem.
    bare->config_problem = [] {
      try {
        load_installation_settings(std::nullopt, std::nullopt, "/nonexistent/_internal/backend.json");
      } catch (const std::exception& e) {
        return std::string(e.what());
      }
      return std::string();
    };
    LoginWindow w(bare);
    w.show();
    wait_until([&] { return w.state() == LoginWindow::State::Idle; }, 5000);
    settle(200);
    ok &= save(&w, dir, QStringLiteral("login_unconfigured.png"));
    w._start_auto_login(Record{{"email", "weighbridge.office@northfield-construction.co.uk"}});
    w.setTickInterval(60 * 60 * 1000);
    settle(100);
    ok &= save(&w, dir, QStringLiteral("login_remembered_long.png"));
    w._cancel_auto_login();
    w.close();
  }

  {
    // The shared table with the kinds of cells the pages use.
    std::vector<Column> cols(4);
    cols[0].header = QStringLiteral("Status");
    cols[0].width = 90;
    cols[0].bold = true;
    cols[0].text = [](const Record& r) { return field_qstring(r, "badge"); };
    cols[0].color = [](const Record& r) { return light_color(field_text(r, "tone")); };
    cols[1].header = QStringLiteral("Company");
    cols[1].width = 180;
    cols[1].text = [](const Record& r) { return field_qstring(r, "company"); };
    cols[2].header = QStringLiteral("Net (t)");
    cols[2].width = 70;
    cols[2].align = Qt::AlignRight | Qt::AlignVCenter;
    cols[2].text = [](const Record&) { return QStringLiteral("12.340"); };
    cols[3].header = QStringLiteral("Actions");
    cols[3].width = 260;
    cols[3].actions = {
        ActionButton::raised(QStringLiteral("edit"), QStringLiteral("Edit"), 54, 26, 10),
        ActionButton::ghost_danger(QStringLiteral("delete"), QStringLiteral("Delete"), 60, 26, 10),
        ActionButton::flat(
            QStringLiteral("ready"), [](const Record&) { return QStringLiteral("⚠  1 Warning"); },
            [](const Record&) { return light_color("AMBER"); }, 110, 22, 9, true)};
    RecordTable t(cols);
    t.setCheckable(true);
    t.setRowRadius(6);
    t.resize(700, 260);
    t.setRecords(Record::array(
        {Record{{"id", "1"}, {"badge", "✓ Done"}, {"tone", "GREEN"}, {"company", "Acme Skips"}},
         Record{{"id", "2"}, {"badge", "✗ Invalid"}, {"tone", "RED"}, {"company", "Bright Metals"}},
         Record{{"id", "3"}, {"badge", "✓ Matched"}, {"tone", "GREEN"}, {"company", "Cole & Sons"}},
         Record{{"id", "4"}, {"badge", "⚠ No Match"}, {"tone", "AMBER"}, {"company", "Dunmore Haulage"}}}));
    t.setChecked(1, true);
    t.show();
    ok &= save(&t, dir, QStringLiteral("record_table.png"));
    // The four records stay in the table; the filter turns each of them down, and that is what
    // brings up the empty message.
    t.setFilter([](const Record&) { return false; });
    t.setEmptyMessage(QStringLiteral("No records found. Press ↺ Refresh to reload."));
    ok &= save(&t, dir, QStringLiteral("record_table_empty.png"));
  }

  AppFlow flow(services);
  flow.start();
  // Fetched only after start(), and used below both to sign in and to report why that failed.
  LoginWindow* login = flow.loginWindow();
  if (online) {
    wait_until([&] { return login->state() == LoginWindow::State::Idle; }, 5000);
    login->emailEntry()->setText(QString::fromUtf8(email));
    login->passwordEntry()->setText(QString::fromUtf8(password));
    login->signInButton()->click();
  } else {
    // Offline there are no credentials to type, so this goes straight to the step that opens the
    // main window.
    login->_launch_main();
  }
  // The click gives no result, so the main window's existence is the sign of success. After 30
  // seconds without one, the login window's error line is printed as the likely reason.
  if (!wait_until([&] { return flow.mainWindow() != nullptr; }, 30000)) {
    std::fprintf(stderr, "the main window did not open: %s\n",
                 qPrintable(login ? login->errorLine()->text() : QString()));
    return 1;
  }
  MainWindow* main = flow.mainWindow();
  wait_until([&] { return !main->emailLabel()->text().isEmpty(); }, 10000);
  settle(500);
  // Keys that are not views must be handled and left with continue before the general part, where
  // _views.at(p) throws for a name it does not hold.
  for (const std::string& p : pages) {
    if (is_pick_list_shot(p)) {
      ok &= pick_list_shot(*main, dir, p);
      continue;
    }
    // sync_empty, sync_full: the Sync page with an empty queue, or with 300
    // staged rows and a full activity feed (made-up data, nothing is stored).
    if (p == "sync_empty" || p == "sync_full") {
      main->_show_view("sync");
      SyncView* sync = main->syncView();
      ImportReview* ir = sync->importReview();
      // The first load must be over, by success or by error, before made-up rows go in; otherwise
      // its late answer could replace them.
      wait_until([&] { return ir->loadsCompleted() > 0 || ir->countLabel()->text().contains(u"Error"_s); },
                 15000);
      const bool full = p == "sync_full";
      sync->_clear_activity_log();
      if (full)
        for (int i = 0; i < 200; ++i) sync->_on_sync_entry(tarnwick::samples::activity_entry(i));
      ir->shutdown();  // no refresh replaces the made-up rows
      ir->_on_ir_loaded(tarnwick::samples::review_templates(),
                        full ? tarnwick::samples::staged_rows(300) : Record::array());
      // Needed in both cases: for sync_empty no entry follows the clearing of the log, so this
      // call is what brings the feed up to date.
      sync->_rebuild_feed();
      const QString name = QString::fromStdString(p);
      ok &= save(main, dir, QStringLiteral("main_%1.png").arg(name));
      if (full) {
        auto* dlg = open_staged_record_edit(*main, tarnwick::samples::staged_rows(4)[3], {});
        dlg->save();  // the made-up row lacks a company: the error line shows
        ok &= save(dlg, dir, QStringLiteral("main_sync_edit.png"));
        dlg->close();
      }
      // Saves the widget inside the scroll area, not the area itself, so the shot holds the whole
      // page and not just the visible part.
      if (auto* scroll = sync->findChild<QScrollArea*>(QStringLiteral("SyncScroll")))
        ok &= save(scroll->widget(), dir, QStringLiteral("main_%1_page.png").arg(name));
      continue;
    }
    // tray: the notification-area menu and the icon of each state.
    if (p == "tray") {
      // Without a companion the page is passed over and the flag stays as it is.
      if (Companion* c = flow.companion()) {
        QMenu* m = c->tray()->menu();
        // popup() returns at once, where exec() would block until the menu closed and leave no
        // chance to shoot it.
        m->popup(main->mapToGlobal(QPoint(240, 160)));
        settle(300);
        ok &= save(m, dir, QStringLiteral("tray_menu.png"));
        m->hide();
        const std::pair<TrayLook, const char*> looks[] = {
            {TrayLook::stopped, "stopped"}, {TrayLook::watching, "watching"}, {TrayLook::error, "error"}};
        // An icon is no widget, so its 64-pixel pixmap is written directly instead of through the
        // save helper.
        for (const auto& [look, name] : looks)
          ok &= TrayController::iconFor(look).pixmap(64).save(
              dir.filePath(QStringLiteral("tray_icon_%1.png").arg(QLatin1StringView(name))));
      }
      continue;
    }
    if (p == "template_editor") {
      // Every step of the editor: on a new template, then on each stored one.
      Record opened = Record::array({Record::object()});
      const SharedData& d = main->shared();
      for (const Record& t : d.import_templates) opened.push_back(t);
      // Numbers the template in the file name: 0 is the empty object, so the new template's first
      // step is editor_0_step1.png and the first stored one's is editor_1_step1.png.
      int n = 0;
      for (const Record& t : opened) {
        TemplateEditor* ed = open_editor(main, t, d.customers, d.wastes, d.season_tickets, d.own_profile, {},
                                         [](const std::string&, const Record&) {});
        for (int i = 0; i < static_cast<int>(ed->stepButtons().size()); ++i) {
          ed->_go_to(i);
          ok &= save(ed, dir, QStringLiteral("editor_%1_step%2.png").arg(n).arg(i + 1));
        }
        ed->close();
        ++n;
      }
      continue;
    }
    main->_show_view(p);
    // The cast gives null for other pages, so only these two views wait for their summary line to
    // say "loaded".
    if (auto* mv = qobject_cast<MovementsView*>(main->_views.at(p)))
      wait_until([&] { return mv->summaryLabel()->text().contains(u"loaded"_s); }, 15000);
    if (auto* dv = qobject_cast<DwtView*>(main->_views.at(p)))
      wait_until([&] { return dv->summaryLabel()->text().contains(u"loaded"_s); }, 15000);
    ok &= save(main, dir, QStringLiteral("main_%1.png").arg(QString::fromStdString(p)));
    // The same pages with 2,000 movements, and the movements under "All Dates".
    if (auto* mv = qobject_cast<MovementsView*>(main->_views.at(p))) {
      mv->presetButton("all")->click();
      ok &= save(main, dir, QStringLiteral("main_movements_all.png"));
      // Handed straight to the load handler, 1000 wtns and 1000 dockets make up the 2,000 rows
      // without asking the backend.
      mv->_on_movements_loaded(::samples::wtns(1000), ::samples::dockets(1000));
      ok &= save(main, dir, QStringLiteral("main_movements_2000.png"));
      // The From entry's calendar, dropped down on the typed day.
      mv->fromEdit()->setText(QStringLiteral("05/03/2025"));
      // Opened after the text is set, so that it drops down on 5 March 2025. The menu is then shot
      // by itself, since it is a popup outside the main window's own picture.
      mv->fromCalendar()->open();
      settle(200);
      ok &= save(mv->fromCalendar()->menu(), dir, QStringLiteral("main_movements_calendar.png"));
      mv->fromCalendar()->menu()->close();
      // Takes the typed day out again, so it does not linger in later shots of this window.
      mv->fromEdit()->clear();
    }
    if (auto* dv = qobject_cast<DwtView*>(main->_views.at(p))) {
      dv->_on_dwt_loaded(::samples::wtns(1000), ::samples::dockets(1000), Record("configured"),
                         Record::array());
      ok &= save(main, dir, QStringLiteral("main_dwt_2000.png"));
      // The last-run line while a run left under way at the last start is waited out.
      tarnwick::InterruptedRun left;
      left.state = tarnwick::InterruptedRun::State::Waiting;
      left.run.at_local = *tarnwick::parse_iso_local("2025-03-05T14:05:00");
      // A run at 14:05 is waited out until 14:10.
      left.until_local = left.run.at_local + std::chrono::minutes(5);
      // The reply is built from the made-up run and passed in as if a run had ended, so no run is
      // started.
      dv->_on_dwt_run_done(tarnwick::dwt_interrupted_reply(left));
      ok &= save(main, dir, QStringLiteral("main_dwt_waiting.png"));
    }
    // Comes after the plain shot because it edits the column mapping and saves the settings. It
    // also writes to the Desktop folder under the process's home, so the tool should run with a
    // home folder of its own.
    if (p == "settings") ok &= settings_extra_shots(*main, dir);
  }
  {
    // The Sign Out question, as the box looks (its buttons, the default marked).
    QMessageBox box(QMessageBox::Question, QStringLiteral("Sign Out"),
                    QStringLiteral("Sign out of Tarnwick?"), QMessageBox::Yes | QMessageBox::No, main);
    box.setDefaultButton(QMessageBox::Yes);
    box.setWindowIcon(app_icon());
    // show() and not exec(), which would wait for an answer that nobody gives.
    box.show();
    ok &= save(&box, dir, QStringLiteral("signout_box.png"));
  }
  {
    // A form dialog of the kit, with the focus ring on its first entry and an error.
    auto* dlg = new FormDialog(*main, QStringLiteral("Add Vehicle"), QStringLiteral("New vehicle"), 480, 420);
    auto* reg = dlg->addField(QStringLiteral("REGISTRATION"), make_entry(QStringLiteral("AB12 CDE"), dlg), 0);
    dlg->form().bind("registration", reg);
    auto* type = dlg->addField(QStringLiteral("TYPE"), new QComboBox(dlg));
    type->addItems({QStringLiteral("Skip loader"), QStringLiteral("Roll-on"), QStringLiteral("tipper")});
    // Index 2 is the third item, "tipper".
    type->setCurrentIndex(2);
    type->setFixedHeight(36);
    auto* active = dlg->addField(QStringLiteral("ACTIVE"), new Switch(QStringLiteral("In use"), dlg));
    active->setChecked(true);
    dlg->setError(QStringLiteral("Registration is required."));
    dlg->open();
    // Focus is set after open(), so that opening the dialog cannot move it elsewhere and the ring
    // lands on the first entry.
    reg->setFocus();
    ok &= save(dlg, dir, QStringLiteral("form_dialog.png"));
    dlg->close();
  }
  // The window is closed down first, then background work gets up to 5 seconds to finish before
  // flow, the services and the application are destroyed.
  main->on_close();
  wait_for_workers(5000);
  return ok ? 0 : 1;
}

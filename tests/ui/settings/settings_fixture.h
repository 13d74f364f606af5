#pragma once
// A main window over the fake backend whose settings live in a home folder of
// the test's own, with the Settings page at hand.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "records.h"
#include "settings/settings.h"
#include "ui/main_window/main_window.h"
#include "ui/main_window/settings_view.h"
#include "ui_test_support.h"
#include "util/json.h"

namespace tarnwick::uitest {

struct SettingsPage {
  QTemporaryDir home;
  std::unique_ptr<MainWindowHarness> harness;
  ui::MainWindow* w = nullptr;
  ui::SettingsView* view = nullptr;

  // `stored`: the settings file's content before the window opens (none when null).
  explicit SettingsPage(const Record& stored = nullptr) {
    settings().reset_home(home.path().toStdString());
    if (!stored.is_null()) settings().save(stored);
    settings().reset_home(home.path().toStdString());  // read back from the file, as a new run would
    harness = std::make_unique<MainWindowHarness>(fake_site());
    w = harness->window.get();
    view = harness->show<ui::SettingsView>("settings");
  }
  QString settingsFile() const { return home.filePath(QStringLiteral(".tarnwick/settings.json")); }
  QByteArray fileBytes() const {
    QFile f(settingsFile());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // The settings file as a new run would read it.
  Record stored() const {
    const QByteArray b = fileBytes();
    return b.isEmpty() ? Record() : Record::parse(b.toStdString());
  }
  QString sample(const QString& name, const QByteArray& bytes) const {
    const QString path = home.filePath(name);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
    return path;
  }
};

}  // namespace tarnwick::uitest

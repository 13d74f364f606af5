// bench_bare_form startup|memory FD: the floor of bench_ui startup and memory. A bare
// Qt login form (Qt alone: no theme, no program code), built and shown as a plain Qt
// program would; on its first paint it writes "painted" or its resident kB to FD.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <string>

#include "first_paint.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const bool memory = std::string(argv[1]) == "memory";
  const int fd = std::atoi(argv[2]);
  int qargc = 1;
  char name[] = "bare";
  char* qargv[] = {name, nullptr};
  QApplication app(qargc, qargv);
  QWidget form;
  form.setWindowTitle(QStringLiteral("Sign in"));
  auto* lay = new QVBoxLayout(&form);
  lay->addWidget(new QLabel(QStringLiteral("Sign in to your account"), &form));
  lay->addWidget(new QLabel(QStringLiteral("Email"), &form));
  lay->addWidget(new QLineEdit(&form));
  lay->addWidget(new QLabel(QStringLiteral("Password"), &form));
  auto* password = new QLineEdit(&form);
  password->setEchoMode(QLineEdit::Password);
  lay->addWidget(password);
  lay->addWidget(new QCheckBox(QStringLiteral("Remember me"), &form));
  lay->addWidget(new QPushButton(QStringLiteral("Sign In"), &form));
  lay->addWidget(new QLabel(QString(), &form));
  form.resize(420, 520);
  bench::FirstPaint painted;
  painted.fd = fd;
  painted.report_rss = memory;
  form.installEventFilter(&painted);
  form.show();
  return app.exec();
}

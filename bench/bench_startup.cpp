// Cold start to the main window shown: a fresh process with empty settings
// starts the program's windows as its entry does (offscreen), and reports when
// the main window is on screen. The median of several runs is printed.
#include "app/dialogs.h"
#include "app/form1.h"
#include "tools/message_box.h"

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

int Child(int argc, char** argv) {
    QApplication app(argc, argv);
    // A first start may tell about interfaces it cannot open; answer at once.
    tessaly::SetMessageBoxPresenter(
        [](const std::string&, const std::string&, int) { return tessaly::mb::IdOk; });
    tessaly::TForm1 form;
    form.FormCreate(&form);
    tessaly::CreateDialogs(form);
    form.show();
    QTimer::singleShot(0, [&] {
        std::puts("shown");
        std::fflush(stdout);
        form.Autosave1->setChecked(false);
        QApplication::exit(0);
    });
    return QApplication::exec();
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0)
        return Child(argc, argv);
    QCoreApplication app(argc, argv);
    constexpr int kRuns = 7;
    std::vector<double> ms;
    for (int i = 0; i < kRuns; ++i) {
        QTemporaryDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.insert("TMPDIR", home.path());
        QProcess child;
        child.setProcessEnvironment(env);
        const auto start = std::chrono::steady_clock::now();
        child.start(QCoreApplication::applicationFilePath(), {"--child"});
        child.waitForReadyRead(10000);
        const auto shown = std::chrono::steady_clock::now();
        child.waitForFinished(10000);
        if (child.readAll().startsWith("shown"))
            ms.push_back(std::chrono::duration<double, std::milli>(shown - start).count());
    }
    if (ms.empty())
        return 1;
    std::sort(ms.begin(), ms.end());
    std::printf("BENCH cold_start_median %.1f ms\n", ms[ms.size() / 2]);
    std::printf("BENCH cold_start_max %.1f ms\n", ms.back());
    return 0;
}

// The real program in a test: the main window started offscreen, then its
// three dialogs, with settings of its own, no network traffic beyond
// 127.0.0.1, a scripted USB link and serial ports of the test's choosing;
// plus a way to act inside a modal dialog.
#pragma once

#include "app/dialogs.h"
#include "app/form1.h"
#include "app/interface_dialog.h"
#include "app/settings.h"
#include "app/table_setup.h"
#include "app/time_setup.h"
#include "app/updown.h"
#include "tests/support/message_box_script.h"
#include "tests/support/qt_wait.h"
#include "tests/support/scripted_kivo_usb.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QTimer>

#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace tessaly::test {

struct ProgramOptions {
    int comPort = -1;                 // stored "Com Port" before the start
    std::string languageFile;         // stored "Load Language File"; empty for none
    std::map<int, std::string> ports; // serial ports COM<n> and their devices
    std::string portDirectory;        // where other devices would be looked for
    std::string sysRoot = "/sys";     // where devices are identified (a fake sysfs)
    int usbDevices = 0;               // devices the scripted USB link reports
};

class Program {
public:
    // Every program starts from an empty store of its own, kept until it ends.
    explicit Program(const ProgramOptions& options = {})
        : formerStore_(SetUserRegistry(std::make_shared<MemoryRegistry>())) {
        TRegTools regs;
        regs.WriteInteger(kSettingsKey, "Com Port", options.comPort);
        regs.WriteInteger(kSettingsKey, "Auto Broadcast", 0);
        regs.WriteString(kSettingsKey, "Manual IP", "127.0.0.1");
        regs.WriteString(kFilesKey, "Load Language File", options.languageFile);
        TForm1::SetUsbFactory([this, devices = options.usbDevices] {
            auto link = std::make_unique<ScriptedKivoUSB>();
            link->devices = devices;
            usb = link.get();
            return link;
        });
        const std::string dir =
            options.portDirectory.empty() ? "/nonexistent" : options.portDirectory;
        TForm1::SetPortNamesFactory([ports = options.ports, dir, sys = options.sysRoot] {
            return PortNames(ports, PortDirectories{dir, dir, sys});
        });
        form = std::make_unique<TForm1>();
        form->FormCreate(form.get());
        CreateDialogs(*form);
    }
    ~Program() {
        form->Autosave1->setChecked(false);
        form->Autosave1Click(nullptr);
        form.reset();
        TForm1::SetUsbFactory(nullptr);
        TForm1::SetPortNamesFactory(nullptr);
        SetUserRegistry(formerStore_);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    TInterface& interfaceDialog() const { return *form->Interface; }
    TTimeSetup& timeSetup() const { return *form->TimeSetup; }
    TTableSetup& tableSetup() const { return *form->TableSetup; }

private:
    std::shared_ptr<RegistryBackend> formerStore_;

public:
    std::unique_ptr<TForm1> form;
    ScriptedKivoUSB* usb = nullptr; // owned by the main window
};

// Runs `action` inside the modal loop of `dialog` once it is shown; `open`
// then starts the modal showing (a menu handler, or ShowModal). Whatever the
// action leaves open is cancelled, and the test fails, so that nothing hangs.
inline void WhileShown(QDialog& dialog, const std::function<void()>& action,
                       const std::function<void()>& open) {
    struct State {
        bool ran = false;
        bool over = false;
    };
    auto state = std::make_shared<State>();
    QDialog* target = &dialog;
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [state, target, action, weak = std::weak_ptr<std::function<void()>>(poll)] {
        if (state->over)
            return;
        if (!target->isVisible()) {
            if (auto again = weak.lock())
                QTimer::singleShot(1, target, *again);
            return;
        }
        state->ran = true;
        state->over = true;
        action();
        if (target->isVisible()) {
            ADD_FAILURE() << "the dialog was left open";
            target->reject();
        }
    };
    QTimer::singleShot(0, target, *poll);
    open();
    state->over = true;
    EXPECT_TRUE(state->ran) << "the dialog was never shown";
}

// A test name from a case's `name`: letters and digits, "_" for the rest.
struct CaseName {
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
        std::string name;
        for (const char c : std::string(info.param.name))
            name += (std::isalnum(static_cast<unsigned char>(c)) != 0) ? c : '_';
        return name;
    }
};

// Chooses item `index` of a drop-down list the way the operator does.
inline void Choose(QComboBox* list, int index) {
    list->setCurrentIndex(index);
    emit list->activated(index);
}

} // namespace tessaly::test

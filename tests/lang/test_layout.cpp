// The one-time correction of bottom-anchored controls for the window frame.
#include "app/layout.h"
#include "app/updown.h"
#include "grid/tf2book.h"
#include "tests/dialogs/program.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <ostream>

namespace tessaly {
namespace {

using test::Program;

// A button of a class of its own: it does not count as a button.
class DerivedButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;
};

// Puts a fixed frame height in place for one test.
class FrameHeight {
public:
    // Keeps whatever SetNonClientHeightSource returns when the fixed-height lambda goes in, and
    // hands it back in the destructor, so the fixed height lasts only for this object's scope; the
    // lambda ignores the widget and reports the same height for every window.
    explicit FrameHeight(int height)
        : former_(SetNonClientHeightSource([height](const QWidget&) { return height; })) {}
    ~FrameHeight() { SetNonClientHeightSource(std::move(former_)); }
    // Copying is deleted so the kept source is put back exactly once.
    FrameHeight(const FrameHeight&) = delete;
    FrameHeight& operator=(const FrameHeight&) = delete;

private:
    // Filled from the constructor's call and consumed by the move in the destructor.
    NonClientHeightSource former_;
};

// Makes a W owned by parent at x 10, the given top, 60 by 20, so each test can place a control and
// check its y alone.
template <class W> W* Place(QWidget* parent, int top, Anchors anchors) {
    auto* control = new W(parent);
    control->setGeometry(10, top, 60, 20);
    SetAnchors(*control, anchors);
    return control;
}

// Right and bottom without top: the anchoring the correction looks for.
const Anchors kBottom = Anchors(Anchor::Right) | Anchor::Bottom;

// frame is what the height source reports and shift the expected change of y; each case below
// keeps shift equal to 27 minus frame.
struct FrameCase {
    const char* name;
    int frame;
    int shift;
};

// Names a parameter by its name field in test output.
void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.name;
}

class Frames : public ::testing::TestWithParam<FrameCase> {};

// Only exact QPushButton, QGroupBox and QLabel controls anchored to the bottom move; the label
// moves inside its group box too, so the correction reaches children of containers, while
// top-anchored controls and the other classes keep their places.
TEST_P(Frames, MoveBottomAnchoredControlsOfKnownClassesOnly) {
    const FrameCase& c = GetParam();
    QDialog window;
    window.resize(200, 200);
    auto* ok = Place<QPushButton>(&window, 160, kBottom);
    auto* box = Place<QGroupBox>(&window, 100, kBottom);
    auto* inBox = Place<QLabel>(box, 5, kBottom); // inside another control
    auto* top = Place<QPushButton>(&window, 40, kDefaultAnchors);
    auto* left = Place<QLineEdit>(&window, 60, Anchors(Anchor::Left) | Anchor::Top | Anchor::Right);
    auto* derived = Place<DerivedButton>(&window, 150, kBottom);
    auto* other = Place<QDialogButtonBox>(&window, 130, kBottom);
    auto* spin = Place<QSpinBox>(&window, 120, kBottom);

    {
        // The inner block restores the previous height source before the checks run.
        FrameHeight frame(c.frame);
        AdjustBottomAnchors(window);
    }

    EXPECT_EQ(ok->y(), 160 + c.shift) << c.frame;
    // Only y changes; x keeps the placed 10.
    EXPECT_EQ(ok->x(), 10);
    EXPECT_EQ(box->y(), 100 + c.shift) << c.frame;
    EXPECT_EQ(inBox->y(), 5 + c.shift) << c.frame;
    EXPECT_EQ(top->y(), 40);
    EXPECT_EQ(left->y(), 60);
    EXPECT_EQ(derived->y(), 150); // a derived class does not match
    EXPECT_EQ(other->y(), 130);   // nor does a class outside the list
    EXPECT_EQ(spin->y(), 120);
}

// 27 is the reference frame with no shift; 38 gives 27 - 38 = -11 (controls rise) and 23 gives +4.
INSTANTIATE_TEST_SUITE_P(Heights, Frames,
                         ::testing::Values(FrameCase{"frame27", 27, 0},
                                           FrameCase{"frame38", 38, -11},
                                           FrameCase{"frame23", 23, 4}),
                         test::CaseName());

TEST(AnchoredClasses, StandInsForTheListedClasses) {
    // The list has 43 entries; the nine controls below sample it.
    EXPECT_EQ(kAnchoredClasses.size(), 43U);
    // Declared before parent so it is destroyed after the grid that parent deletes.
    Workbook book; // outlives the grid below
    QWidget parent;
    const std::vector<QWidget*> listed = {
        new QLabel(&parent),    new QPushButton(&parent), new QComboBox(&parent),
        new QLineEdit(&parent), new QCheckBox(&parent),   new QGroupBox(&parent),
        new QFrame(&parent),    new TUpDown(&parent),     new QWidget(&parent)};
    // QFrame and plain QWidget match by their own class name.
    for (QWidget* control : listed)
        EXPECT_TRUE(IsAnchoredClass(*control)) << control->metaObject()->className();
    // QStatusBar and DerivedButton descend from listed classes yet do not match, so the check goes
    // by exact class, not inheritance.
    const std::vector<QWidget*> others = {new QStatusBar(&parent), new TF2Book(book, &parent),
                                          new QSpinBox(&parent), new DerivedButton(&parent)};
    for (QWidget* control : others)
        EXPECT_FALSE(IsAnchoredClass(*control)) << control->metaObject()->className();
}

// The result is 27 plus the design client height minus the current height: 27 + 153 - 142 = 38,
// and 27 + 153 - 157 = 23.
TEST(NonClientHeight, IsTheShortfallOfTheClientAreaOnTopOfTheReference) {
    QWidget window;
    window.resize(240, 153);
    // Without a design height the result is the reference 27, which the layout test turns into a
    // shift of 0.
    EXPECT_EQ(NonClientHeight(window), 27); // no design height: nothing to correct
    SetDesignClientHeight(window, 153);
    EXPECT_EQ(NonClientHeight(window), 27);
    window.resize(240, 142);
    EXPECT_EQ(NonClientHeight(window), 38);
    window.resize(240, 157);
    EXPECT_EQ(NonClientHeight(window), 23);
}

// ------------------------------------------------------------------ the dialogs

struct DialogCase {
    const char* name;
    // Returns the program's own instance, which is built before any height is fixed.
    std::function<TDialogForm&(Program&)> dialog;
    // Runs the dialog's creation handler, with the dialog itself as sender.
    std::function<void(TDialogForm&, QObject*)> formCreate;
    // What a language change does.
    std::function<void(TDialogForm&)> loadTexts;
    // Names looked up with findChild; each must exist or the test dereferences null.
    std::vector<const char*> buttons; // bottom-anchored
    const char* still;                // a control that stays
};

void PrintTo(const DialogCase& c, std::ostream* os) {
    *os << c.name;
}

class DialogButtons : public ::testing::TestWithParam<DialogCase> {};

// A fresh dialog of the same class is built under a 38-pixel frame; its buttons must rise 11
// pixels in FormCreate and stay there after LoadTexts.
TEST_P(DialogButtons, MoveOnceOnCreationAndNotOnALanguageChange) {
    const DialogCase& c = GetParam();
    Program program;
    // Called before the FrameHeight below, so this dialog is built with the design frame.
    TDialogForm& original = c.dialog(program);
    // A second dialog of the same kind, created while the frame is 38 pixels.
    FrameHeight frame(38);
    std::unique_ptr<TDialogForm> dialog;
    // Picks the class of the new dialog from the program's instance; anything that is neither of
    // the first two is taken as TTableSetup.
    if (dynamic_cast<TInterface*>(&original) != nullptr)
        dialog = std::make_unique<TInterface>();
    else if (dynamic_cast<TTimeSetup*>(&original) != nullptr)
        dialog = std::make_unique<TTimeSetup>();
    else
        dialog = std::make_unique<TTableSetup>();
    // Tops are read after construction but before FormCreate, so the move must happen in
    // FormCreate and not earlier.
    std::vector<int> designTops;
    for (const char* name : c.buttons)
        designTops.push_back(dialog->findChild<QWidget*>(name)->y());
    const int stillTop = dialog->findChild<QWidget*>(c.still)->y();

    // 27 - 38 gives the -11 checked next.
    c.formCreate(*dialog, dialog.get());
    for (std::size_t i = 0; i < c.buttons.size(); ++i)
        EXPECT_EQ(dialog->findChild<QWidget*>(c.buttons[i])->y(), designTops[i] - 11)
            << c.name << " " << c.buttons[i];
    EXPECT_EQ(dialog->findChild<QWidget*>(c.still)->y(), stillTop) << c.name;

    // A second correction would make it -22; the check requires the move to happen once only.
    c.loadTexts(*dialog);
    for (std::size_t i = 0; i < c.buttons.size(); ++i)
        EXPECT_EQ(dialog->findChild<QWidget*>(c.buttons[i])->y(), designTops[i] - 11)
            << c.name << " " << c.buttons[i];

    // The program's own dialog was made with the frame it was designed for.
    for (std::size_t i = 0; i < c.buttons.size(); ++i)
        EXPECT_EQ(original.findChild<QWidget*>(c.buttons[i])->y(), designTops[i]) << c.name;
}

// Each case pairs a dialog with its bottom-anchored buttons and one control that must not move.
INSTANTIATE_TEST_SUITE_P(
    Dialogs, DialogButtons,
    ::testing::Values(
        DialogCase{"interface",
                   [](Program& p) -> TDialogForm& { return p.interfaceDialog(); },
                   [](TDialogForm& d, QObject* s) { static_cast<TInterface&>(d).FormCreate(s); },
                   [](TDialogForm& d) { static_cast<TInterface&>(d).LoadTexts(); },
                   {"OK", "Cancel"},
                   "BaudCB"},
        DialogCase{"time setup",
                   [](Program& p) -> TDialogForm& { return p.timeSetup(); },
                   [](TDialogForm& d, QObject* s) { static_cast<TTimeSetup&>(d).FormCreate(s); },
                   [](TDialogForm& d) { static_cast<TTimeSetup&>(d).LoadTexts(); },
                   {"Ok", "Cancel"},
                   "TimeEdit"},
        DialogCase{"table setup",
                   [](Program& p) -> TDialogForm& { return p.tableSetup(); },
                   [](TDialogForm& d, QObject* s) { static_cast<TTableSetup&>(d).FormCreate(s); },
                   [](TDialogForm& d) { static_cast<TTableSetup&>(d).LoadTexts(); },
                   {"Ok", "Cancel"},
                   "SendValuesGB"}),
    test::CaseName());

TEST(DialogButtons, KeepTheirDistanceFromTheBottomEdge) {
    // The design's places: each dialog's buttons end a few pixels above its
    // bottom edge, and no control leaves the client area.
    Program program;
    // Built by Program without a fixed frame, so these are the design places.
    for (TDialogForm* dialog : std::initializer_list<TDialogForm*>{
             &program.interfaceDialog(), &program.timeSetup(), &program.tableSetup()}) {
        for (const QWidget* control : dialog->findChildren<QWidget*>()) {
            // findChildren searches all depths, so only direct children of the dialog with a
            // bottom anchor are checked.
            if (control->parentWidget() != dialog || !GetAnchors(*control).testFlag(Anchor::Bottom))
                continue;
            // QRect::bottom() is top + height - 1; the bottom edge must lie 4 to 12 pixels above
            // the dialog's height.
            EXPECT_LE(control->geometry().bottom(), dialog->height() - 4)
                << dialog->objectName().toStdString() << " " << control->objectName().toStdString();
            EXPECT_GE(control->geometry().bottom(), dialog->height() - 12)
                << dialog->objectName().toStdString() << " " << control->objectName().toStdString();
        }
    }
}

} // namespace
} // namespace tessaly

#include "test_layout.moc"

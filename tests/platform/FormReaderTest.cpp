#include "GuiSupport.h"
#include "platform/Controls.h"
#include "platform/Form.h"
#include "platform/Graphics.h"
#include "platform/NonVisual.h"
#include "platform/Registry.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>

namespace vrex::test {
namespace {

/// A window definition that exercises the reader: a group with children, a label, a timer.
const FormDef& readerDefinition()
{
    static const FormDef def{
        .name = "R_Form",
        .caption = "Reader ",
        .clientWidth = 300,
        .clientHeight = 200,
        .frameWidth = 308,
        .frameHeight = 232,
        .color = clDlgWindow,
        .components =
            {
                {.name = "First",
                 .className = "TEdit",
                 .bounds = {.left = 10, .bottom = 170, .width = 100, .height = 22},
                 .tabOrder = 0},
                {.name = "Caption",
                 .className = "tlabel",
                 .text = "Label text",
                 .bounds = {.left = 120, .bottom = 170, .width = 100, .height = 20},
                 .font = {"System VIO", 12, true},
                 .color = clMenu,
                 .textColor = clBlue},
                {.name = "Group",
                 .className = "TGroupBox",
                 .bounds = {.left = 16, .bottom = 40, .width = 200, .height = 100},
                 .tabOrder = 2,
                 .children =
                     {{.name = "Inner",
                       .className = "TSpinEdit",
                       .bounds = {.left = 10, .bottom = 60, .width = 80, .height = 22},
                       .tabOrder = 0,
                       .properties = {{"MinValue", "0"}, {"MaxValue", "60"}, {"Value", "1"}}},
                      {.name = "InnerCheck",
                       .className = "TCheckBox",
                       .text = "Check",
                       .bounds = {.left = 10, .bottom = 10, .width = 80, .height = 20},
                       .tabOrder = 1}}},
                {.name = "Second",
                 .className = "TButton",
                 .text = "Second",
                 .bounds = {.left = 200, .bottom = 0, .width = 100, .height = 30},
                 .tabOrder = 1,
                 .font = {"WarpSans", 9},
                 .textColor = clGreen},
                {.name = "Ticker", .className = "TTimer", .properties = {{"Interval", "60000"}}},
            },
    };
    return def;
}

class ReaderForm : public TForm {
public:
    static constexpr std::string_view ClassName = "TReaderForm";
    /// A form of the definition whose fields of the given names are published.
    explicit ReaderForm(const FormDef& def = readerDefinition(),
                        std::vector<std::string_view> fields = {"First", "Caption", "Inner",
                                                                "Second", "Ticker"})
        : TForm(def), m_fields(std::move(fields))
    {
    }
    TEdit* FIRST = nullptr; // matched without regard to case
    TLabel* Caption = nullptr;
    TSpinEdit* Inner = nullptr;
    TButton* Second = nullptr;
    TTimer* Ticker = nullptr;

protected:
    Published published() override
    {
        Published all{{field("First", FIRST), field("Caption", Caption), field("Inner", Inner),
                       field("Second", Second), field("Ticker", Ticker)},
                      {}};
        Published chosen;
        for (const PublishedField& f : all.fields) {
            if (std::find(m_fields.begin(), m_fields.end(), f.name) != m_fields.end()) {
                chosen.fields.push_back(f);
            }
        }
        return chosen;
    }

private:
    std::vector<std::string_view> m_fields;
};

class FormReader : public testing::Test {
protected:
    FormReader()
    {
        RegisterClasses({&classOf<TEdit>(), &classOf<TLabel>(), &classOf<TGroupBox>(),
                         &classOf<TSpinEdit>(), &classOf<TCheckBox>(), &classOf<TButton>(),
                         &classOf<TTimer>()});
        form.buildFromDefinition();
    }
    ReaderForm form;
};

/// The name of the control that has the focus (a control's own inner widgets count as it).
QString focusedControl()
{
    QWidget* w = QApplication::focusWidget();
    while (w != nullptr && dynamic_cast<TComponent*>(w) == nullptr) {
        w = w->parentWidget();
    }
    return w != nullptr ? w->objectName() : QString();
}

QRect rectOf(QWidget* w)
{
    return w->geometry();
}

TEST_F(FormReader, PlacesControlsByTheirDistanceFromTheLowerEdge)
{
    EXPECT_EQ(form.clientArea()->size(), QSize(300, 200));
    EXPECT_EQ(rectOf(form.FIRST), QRect(10, 8, 100, 22));
    EXPECT_EQ(rectOf(form.Second), QRect(200, 170, 100, 30));
    // Inside the group, over its whole rectangle.
    EXPECT_EQ(rectOf(form.Inner), QRect(10, 18, 80, 22));
    EXPECT_EQ(form.Inner->parentWidget()->objectName(), "Group");
    EXPECT_EQ(form.windowTitle(), "Reader ");
}

TEST_F(FormReader, BindsFieldsByNameWithoutRegardToCase)
{
    ASSERT_NE(form.FIRST, nullptr);
    EXPECT_EQ(form.FIRST->objectName(), "First");
    EXPECT_EQ(form.Ticker->interval(), 60000);
    EXPECT_FALSE(form.Ticker->running());
    EXPECT_EQ(form.Inner->value(), 1);
}

TEST_F(FormReader, ChainsTheTabOrderThroughGroups)
{
    form.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    form.FIRST->setFocus();
    EXPECT_EQ(focusedControl(), "First");
    QStringList order;
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << focusedControl();
    }
    EXPECT_EQ(order, (QStringList{"Second", "Inner", "InnerCheck", "First"}));
    EXPECT_EQ(form.Caption->focusPolicy(), Qt::NoFocus);
}

TEST_F(FormReader, GivesFontsAndColoursOfTheDefinition)
{
    EXPECT_EQ(form.Second->palette().color(QPalette::ButtonText), QColor(0, 128, 0));
    EXPECT_EQ(form.Caption->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_TRUE(form.Caption->font().underline());
    EXPECT_EQ(form.Caption->font().pointSize(), 12);
    const QFontMetrics fixed(form.Caption->font());
    EXPECT_EQ(fixed.horizontalAdvance(QStringLiteral("iiii")),
              fixed.horizontalAdvance(QStringLiteral("MMMM")));
    EXPECT_EQ(form.Second->font().pointSize(), 9);
    const QFontMetrics proportional(form.Second->font());
    EXPECT_LT(proportional.horizontalAdvance(QStringLiteral("iiii")),
              proportional.horizontalAdvance(QStringLiteral("MMMM")));
}

TEST(FormReaderErrors, NameWhatIsWrong)
{
    RegisterClasses({&classOf<TEdit>()});
    struct Case {
        ComponentDef component;
        std::string message;
    };
    const Case cases[] = {
        {{.name = "X", .className = "TNoSuchClass"}, "Class TNoSuchClass not found"},
        {{.name = "X", .className = "TEdit", .properties = {{"Colour", "1"}}},
         "property Colour does not exist"},
        {{.name = "X", .className = "TEdit", .events = {{"OnClick", "nothing"}}},
         "Method nothing not found"},
        {{.name = "X", .className = "TEdit", .properties = {{"MaxLength", "many"}}},
         "not a valid integer"},
        // A published field whose component is misspelt in the definition.
        {{.name = "Frist", .className = "TEdit"}, "Field First of Bad matches no component"},
    };
    for (const Case& c : cases) {
        const FormDef def{
            .name = "Bad", .clientWidth = 10, .clientHeight = 10, .components = {c.component}};
        ReaderForm form(def, c.component.name == "Frist" ? std::vector<std::string_view>{"First"}
                                                         : std::vector<std::string_view>{});
        try {
            form.buildFromDefinition();
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const EComponentError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

struct PlaceCase {
    FormPosition position;
    int screenWidth, screenHeight;
    int left, top;
};

TEST(WindowPlace, CentresByTheFrameSizeOrKeepsAFixedPlaceWhollyOnTheScreen)
{
    FormDef def{.frameWidth = 236, .frameHeight = 99};
    const PlaceCase cases[] = {
        {FormPosition::ScreenCenter, 1024, 768, 394, 768 - 334 - 99},
        {FormPosition::ScreenCenter, 1920, 1080, 842, 1080 - 490 - 99},
        {FormPosition::ScreenCenter, 200, 50, 0, 50 - 99},
        // Ordinary screens: the fixed place as it stands.
        {FormPosition::Fixed, 1024, 768, 263, 768 - 512 - 99},
        {FormPosition::Fixed, 1920, 1080, 263, 1080 - 512 - 99},
        {FormPosition::Fixed, 499, 611, 263, 0},
        // Below the place's height, or narrower than its right edge: as near as it fits.
        {FormPosition::Fixed, 640, 480, 263, 0},
        {FormPosition::Fixed, 640, 400, 263, 0},
        {FormPosition::Fixed, 400, 768, 164, 768 - 512 - 99},
        // Smaller than the frame: the title bar stays in reach at the top left.
        {FormPosition::Fixed, 200, 50, 0, 0},
    };
    def.left = 263;
    def.bottom = 512;
    for (const PlaceCase& c : cases) {
        def.position = c.position;
        const ScreenPlace place = placeOnScreen(def, c.screenWidth, c.screenHeight);
        EXPECT_EQ(place.left, c.left);
        EXPECT_EQ(place.top, c.top);
    }
}

TEST_F(FormReader, PutsTheWindowAtItsPlaceOnTheScreen)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(form.pos().x(), (screen.width() - 308) / 2);
    EXPECT_EQ(form.pos().y(), screen.height() - (screen.height() - 232) / 2 - 232);
}

TEST(SpinEdit, TypedTextOutsideTheRangeGoesToTheNearerBoundAndNonNumbersChangeNothing)
{
    RegisterClasses({&classOf<TSpinEdit>()});
    const FormDef def{
        .name = "S",
        .clientWidth = 100,
        .clientHeight = 40,
        .components = {{.name = "Inner",
                        .className = "TSpinEdit",
                        .bounds = {.left = 0, .bottom = 0, .width = 80, .height = 22},
                        .tabOrder = 0,
                        .properties = {{"MinValue", "0"}, {"MaxValue", "60"}, {"Value", "1"}}}}};
    ReaderForm form(def, {"Inner"});
    form.buildFromDefinition();
    form.showWindow();
    struct Case {
        const char* typed;
        int value;
    };
    const Case cases[] = {{"75", 60}, {"abc", 60}, {"12", 12},
                          {"-5", 0},  {"", 0},     {"99999999999999999999", 60},
                          {"0", 0},   {"60", 60}};
    for (const Case& c : cases) {
        form.Inner->selectAll();
        QTest::keyClick(form.Inner, Qt::Key_Delete);
        QTest::keyClicks(form.Inner, c.typed);
        EXPECT_EQ(form.Inner->Value(), c.value) << c.typed;
    }
    form.Inner->setValueInRange(75);
    EXPECT_EQ(form.Inner->Value(), 60);
}

TEST(Memo, AppendsLinesAndEmptiesAsAWhole)
{
    RegisterClasses({&classOf<TMemo>()});
    const FormDef def{
        .name = "M",
        .clientWidth = 100,
        .clientHeight = 100,
        .components = {{.name = "Lines",
                        .className = "TMemo",
                        .bounds = {.left = 0, .bottom = 0, .width = 100, .height = 100},
                        .tabOrder = 0}}};
    ReaderForm form(def, {});
    form.buildFromDefinition();
    auto* memo = dynamic_cast<TMemo*>(form.findChild<QPlainTextEdit*>("Lines"));
    ASSERT_NE(memo, nullptr);
    EXPECT_EQ(memo->lines(), QStringList{});
    memo->appendLine("one");
    memo->appendLine("two");
    EXPECT_EQ(memo->lines(), (QStringList{"one", "two"}));
    memo->clearLines();
    EXPECT_EQ(memo->lineCount(), 0);
    EXPECT_EQ(memo->toPlainText(), "");
}

TEST_F(FormReader, ATimerStartedTwiceKeepsItsRhythmAndStopsOnce)
{
    form.Ticker->start();
    const int id = form.Ticker->findChild<QTimer*>()->timerId();
    form.Ticker->start();
    EXPECT_EQ(form.Ticker->findChild<QTimer*>()->timerId(), id);
    form.Ticker->stop();
    form.Ticker->stop();
    EXPECT_FALSE(form.Ticker->running());
}

TEST(Pictures, AreATickAndACrossOnALightGreySquare)
{
    for (Picture which : {Picture::Tick, Picture::Cross}) {
        const QImage image = picture(which).toImage();
        ASSERT_EQ(image.size(), QSize(20, 20));
        EXPECT_EQ(QColor(image.pixel(0, 0)), QColor(204, 204, 204));
        int marked = 0, shadow = 0;
        for (int y = 0; y < 20; ++y) {
            for (int x = 0; x < 20; ++x) {
                const QColor c(image.pixel(x, y));
                const bool coloured = which == Picture::Tick
                                          ? c.green() > 120 && c.red() < 80 && c.blue() < 80
                                          : c.red() > 150 && c.green() < 80 && c.blue() < 80;
                marked += coloured ? 1 : 0;
                shadow += c.red() == c.green() && c.green() == c.blue() && c.red() < 170 ? 1 : 0;
            }
        }
        EXPECT_GT(marked, 15);
        EXPECT_GT(shadow, 3);
    }
}

} // namespace
} // namespace vrex::test

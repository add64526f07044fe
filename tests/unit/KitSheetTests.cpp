/*
 * Builds one component that shows the kit's widgets in fixed states, draws it with the software
 * renderer and saves it as a PNG, once light and once dark. The constructor does all the work: it
 * opens a row, then makes, sets up, places and adds each widget from left to right, with a shared
 * x and y as the cursor. When the widgets are all in, it sends a look change, and only then fills
 * the text editor and opens a slider's text box. The test checks that each file can be written and
 * is not tiny; it compares no pixels.
 */
#include "family/FamilyLookAndFeel.h"
#include "family/HelpButton.h"
#include "family/PopUpHelp.h"
#include "family/SegmentedSwitch.h"
#include "family/ThemeButton.h"
#include "tests/unit/KitTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
/** Every widget of the kit in its telling states, laid out in rows on the panel colour. */
class KitSheet final : public juce::Component
{
public:
    explicit KitSheet (bool dark)
    {
        look.setDark (dark);
        // Set on the sheet alone: children without a look of their own find this one through their
        // parent.
        setLookAndFeel (&look);
        setSize (760, 430);

        row ("buttons");
        button ("Plain", {});
        button ("Over", [] (auto& b)
                { b.setState (juce::Button::buttonOver); });
        button ("Down", [] (auto& b)
                { b.setState (juce::Button::buttonDown); });
        button ("Disabled", [] (auto& b)
                { b.setEnabled (false); });

        row ("quiet");
        button ("Quiet", [] (auto& b)
                { b.getProperties().set ("quiet", true); });
        button ("Quiet over", [] (auto& b)
                { b.getProperties().set ("quiet", true); b.setState (juce::Button::buttonOver); });
        button ("Quiet down", [] (auto& b)
                { b.getProperties().set ("quiet", true); b.setState (juce::Button::buttonDown); });
        button ("Quiet off", [] (auto& b)
                { b.getProperties().set ("quiet", true); b.setEnabled (false); });

        row ("toggles");
        toggle ("Flip B", true, false);
        toggle ("On, over", true, true);
        toggle ("Off", false, false);
        toggle ("Off, over", false, true);

        row ("sliders");
        linear (-100, 100, 40, 250);
        linear (0, 10, 3, 250);

        row ("knobs");
        // The rotary marks stand at the middle, a fifth (-6 is 4 of 20 above the minimum) and
        // three quarters of the range. The last two knobs differ only in the leaf flag.
        knob (-10, 10, 0, false);
        knob (-10, 10, -6, false);
        knob (0, 10, 7.5, false);
        knob (0, 10, 7.5, true);
        auto boxed = std::make_unique<juce::Slider> (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxRight);
        boxed->setRange (-12.0, 12.0, 0.1);
        boxed->setValue (3.5, juce::dontSendNotification);
        place (*boxed, 130, 56);
        add (std::move (boxed));
        auto editor = std::make_unique<juce::TextEditor>();
        // The reference outlives the move below, because only the pointer changes hands and the
        // editor stays where it is on the heap.
        auto& editorRef = *editor;
        place (*editor, 130, 26);
        add (std::move (editor));

        row ("switches");
        switches (false);
        switches (true);

        row ("help, theme");
        auto help = std::make_unique<HelpButton>();
        place (*help, 24, 24);
        add (std::move (help));
        auto helpOver = std::make_unique<HelpButton>();
        helpOver->setState (juce::Button::buttonOver);
        place (*helpOver, 24, 24);
        add (std::move (helpOver));
        auto theme = std::make_unique<ThemeButton>();
        place (*theme, 24, 24);
        add (std::move (theme));
        auto themeOver = std::make_unique<ThemeButton>();
        themeOver->setState (juce::Button::buttonOver);
        place (*themeOver, 24, 24);
        add (std::move (themeOver));
        auto label = std::make_unique<juce::Label> ("label", "A light label");
        place (*label, 160, 24);
        add (std::move (label));
        auto typing = std::make_unique<juce::Slider> (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxRight);
        typing->setTextBoxStyle (juce::Slider::TextBoxRight, false, 70, 20);
        typing->setRange (-12.0, 12.0, 0.1);
        typing->setValue (-4.5, juce::dontSendNotification);
        place (*typing, 130, 56);
        auto& typingRef = *typing;
        add (std::move (typing));

        // As the editor does after a theme change: widgets that copy colours when they
        // are built (slider text boxes, text editors) take them from this look.
        sendLookAndFeelChange();

        // A text editor colours text as it is typed in.
        editorRef.setText ("Text editor");
        // Selects the first four characters, "Text", so the picture has both selected and plain
        // text.
        editorRef.setHighlightedRegion ({ 0, 4 });

        // A slider's text box being typed into: opening it selects its text.
        for (auto* child : typingRef.getChildren())
            if (auto* box = dynamic_cast<juce::Label*> (child))
                box->showEditor();
    }

    // The look is a member and is destroyed before the Component base, so the base must let go of
    // it first.
    ~KitSheet() override
    {
        setLookAndFeel (nullptr);
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (look.palette.background);
        g.setColour (look.palette.panel);
        g.fillRoundedRectangle (getLocalBounds().toFloat().reduced (6.0f), 14.0f);
    }

private:
    // Must come before the widgets of its row. With y starting at -40, the first row lands at 18
    // and the seventh at 366, where a 56 high widget ends at 411, inside the 430 high sheet.
    void row (const juce::String& name)
    {
        y += rowHeight;
        x = 120;
        auto caption = std::make_unique<juce::Label> (name, name);
        caption->setBounds (16, y, 100, 24);
        add (std::move (caption));
    }

    // Centres every height on the same line, y + 17: a height of 32 starts at y + 1, one of 56 at
    // y - 11. Then it moves x past the widget and a gap of 14. Nothing wraps, so a row's widths
    // have to fit the sheet.
    void place (juce::Component& c, int w, int h)
    {
        c.setBounds (x, y + (rowHeight - h) / 2 - 12, w, h);
        x += w + 14;
    }

    // The parent does not own a child added by reference; the vector keeps it alive.
    void add (std::unique_ptr<juce::Component> c)
    {
        addAndMakeVisible (*c);
        widgets.push_back (std::move (c));
    }

    // An empty setUp, as for "Plain", leaves the button in its normal state.
    void button (const juce::String& text, std::function<void (juce::TextButton&)> setUp)
    {
        auto b = std::make_unique<juce::TextButton> (text);
        if (setUp)
            setUp (*b);
        place (*b, 130, 32);
        add (std::move (b));
    }

    void toggle (const juce::String& text, bool on, bool over)
    {
        auto t = std::make_unique<juce::ToggleButton> (text);
        t->setToggleState (on, juce::dontSendNotification);
        t->setState (over ? juce::Button::buttonOver : juce::Button::buttonNormal);
        place (*t, 130, 32);
        add (std::move (t));
    }

    // The range goes first because setValue clips to the current one: 40 would become 10 in a new
    // slider's range of 0 to 10.
    void linear (double min, double max, double value, int width)
    {
        auto s = std::make_unique<juce::Slider> (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
        s->setRange (min, max);
        s->setValue (value, juce::dontSendNotification);
        place (*s, width, 40);
        add (std::move (s));
    }

    void knob (double min, double max, double value, bool leaf)
    {
        auto s = std::make_unique<juce::Slider> (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        s->setRange (min, max);
        s->setValue (value, juce::dontSendNotification);
        s->getProperties().set ("leaf", leaf);
        place (*s, 56, 56);
        add (std::move (s));
    }

    void switches (bool separate)
    {
        auto s = std::make_unique<SegmentedSwitch> (juce::StringArray{ "Linear", "Equal power", "Other" });
        s->separateSegments = separate;
        s->selected = 1;
        s->hovered = 2;
        place (*s, 270, 30);
        add (std::move (s));
    }

    // Declared before the widgets, so it is destroyed after them.
    FamilyLookAndFeel look;
    std::vector<std::unique_ptr<juce::Component>> widgets;
    int x = 0, y = -40;
    static constexpr int rowHeight = 58;
};

TEST (KitSheet, SavesAPictureOfEveryWidgetInBothThemes)
{
    const juce::File folder (CORVANE_UI_SHEET_DIR);
    ASSERT_TRUE (folder.createDirectory());

    for (auto dark : { false, true })
    {
        // The help button is drawn on in the light sheet and off in the dark one.
        if (family::helpOn() == dark)
            family::toggleHelp();

        KitSheet sheet (dark);
        // Magenta shows up wherever the sheet leaves a pixel unpainted.
        const auto image = corvane::test::render (sheet, juce::Colours::magenta);
        const auto file = folder.getChildFile (dark ? "kit-dark.png" : "kit-light.png");
        // FileOutputStream appends to an existing file, so an old picture would stay in front of
        // the new one.
        file.deleteFile();

        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
        // The stream is still open when the size is read, so buffered bytes must reach the file
        // first.
        out.flush();
        EXPECT_GT (file.getSize(), 10000) << file.getFullPathName();
    }
}
} // namespace

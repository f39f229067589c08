// The plain controls: panels, buttons (with their marks), check boxes, labels, edits and
// memos, gauges, images (the logo or a mark), splitters, the drive and filter boxes, the
// file list, and the form's timers (which have no native window: the window runs them).
#pragma once

#include <map>
#include <utility>

#include "base/win/handles.h"
#include "ui/win32/control_adapter.h"

namespace mv::ui::win32 {

class PlainControls final : public ControlAdapter {
  public:
    explicit PlainControls(FormWindow& window);

    std::optional<NativeControl> Native(const Control& control) override;
    void Created(const Control& control, HWND h) override;
    void Apply(const Control& control, Property property, HWND h) override;
    void AdjustPlace(const Control& control, RECT& place) const override;
    void DpiChanged(const Control& control, HWND h) override;
    void OnCommand(const Control& control, UINT code, HWND h) override;

    // The mark a button shows.
    Glyph GlyphOf(HWND button) const;

  private:
    static LRESULT CALLBACK ImageProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    static LRESULT CALLBACK SplitterProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    static void RegisterClasses();

    void ShowText(const Control& control, HWND h);
    void AppendText(const Control& control, HWND h);
    void FillList(const Control& control, HWND h);
    void FillDrives(const Control& control, HWND h);
    void ShowGlyph(const Control& control, HWND h);
    HICON MarkIcon(Glyph glyph);
    void PaintImage(HWND hwnd);
    LRESULT OnSplitter(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

    // The program's logo, a device bitmap: it is kept run-length compressed, which a DIB
    // section cannot hold.
    base::win::ScopedBitmap logo_;
    // The marks at each DPI the window had.
    std::map<std::pair<Glyph, int>, base::win::ScopedIcon> marks_;
    // Where a splitter's drag started: the pointer's height on the screen and the height
    // of the control above the splitter.
    int dragStartY_ = 0;
    int dragStartHeight_ = 0;
};

}  // namespace mv::ui::win32

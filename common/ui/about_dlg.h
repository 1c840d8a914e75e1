// CAboutDlg: the version dialog shared by the programs (dialog 100). Besides
// its texts it paints a link to the suite's home page whose colour follows
// hover and press; a click opens the page in the default web browser.
#pragma once

#include <cstdint>
#include <string>

#include "ui/dialog.h"

// Control ids of dialog 100 (the title line is the one programs set).
inline constexpr int kIdcAboutIcon = 1037;
inline constexpr int kIdcAboutTitle = 1038;
inline constexpr int kIdcAboutSecondLine = 1039;
inline constexpr int kIdcAboutSupportLabel = 1041;

class CAboutDlg : public qxui::Dialog {
 public:
  explicit CAboutDlg(qxui::Window* parent = nullptr);
  ~CAboutDlg() override;

  static const qxui::DialogTemplate& Template();
  static const char* HomePage();

  // The first text line ("Dreampaintbox Ver1.4.2" unless a program sets its own).
  void SetTitleLine(const std::string& text) { titleLine_ = text; }

  int32_t linkState = 0;  // 0 normal, 1 hover, 2 pressed
  double scale = 1.0;     // client height / the height the layout was drawn for; set at every paint

  // The link box in client pixels for the current scale (edges inclusive).
  qxui::Rect LinkBox() const;

 protected:
  bool OnInitDialog() override;
  void OnPaint(qxui::Canvas& canvas) override;
  void OnLButtonDown(int x, int y, uint32_t flags) override;
  void OnLButtonUp(int x, int y, uint32_t flags) override;
  void OnMouseMove(int x, int y, uint32_t flags) override;

 private:
  bool InLink(int x, int y) const;
  std::string titleLine_ = "Dreampaintbox Ver1.4.2";
};

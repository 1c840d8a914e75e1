/*
 * Lets the user type a pixel offset and keeps it in x and y, where the caller finds it after OK.
 * The template lays out the two fields, and DoDataExchange() moves the values between them and the
 * members in both directions.
 */
#include "picture/ui/compound_pos_dlg.h"

namespace qx::picture {

const qxui::DialogTemplate& CDlgCompoundPos::Template() {
  using qxui::Ctl;
  // Built on the first call and shared afterwards, so the reference handed out stays valid.
  static const qxui::DialogTemplate t{233,
                                      "合成位置の指定",
                                      "MS UI Gothic",
                                      9,
                                      160,
                                      46,
                                      0,
                                      {
                                          {Ctl::Static, -1, "X座標(&X)", 10, 10, 40, 10},
                                          {Ctl::Edit, kIdcCompoundX, "", 55, 8, 45, 13, qxui::kCsBorder},
                                          {Ctl::Static, -1, "Y座標(&Y)", 10, 28, 40, 10},
                                          {Ctl::Edit, kIdcCompoundY, "", 55, 26, 45, 13, qxui::kCsBorder},
                                          {Ctl::DefPushButton, qxui::kIdOk, "OK", 105, 8, 50, 14},
                                          {Ctl::PushButton, qxui::kIdCancel, "キャンセル", 105, 26, 50, 14},
                                      }};
  return t;
}

QXUI_DIALOG_TEMPLATE(CDlgCompoundPos::Template);

CDlgCompoundPos::CDlgCompoundPos(qxui::Window* parent) : Dialog(Template(), parent) {}

void CDlgCompoundPos::DoDataExchange(qxui::DataExchange& dx) {
  // Works on copies so that the pair changes together: with 50 typed for X and 20000 for Y, the
  // range check fails on Y and X keeps its old value too.
  int vx = x, vy = y;
  dx.Int(kIdcCompoundX, vx, -9999, 9999);
  dx.Int(kIdcCompoundY, vy, -9999, 9999);
  if (dx.saving && !dx.failed) {
    x = vx;
    y = vy;
  }
}

}  // namespace qx::picture

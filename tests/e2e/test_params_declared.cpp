// The declared parameter set through the simulated host, for both platform forms: every
// parameter's id, type, name, default, ranges and flags against a table written from the
// parameter list, the fields the listing does not show, the custom UI registration, the
// listing printed by kxpv-render, and what parameter setup gives back when the host refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "test_bindlist_host.h"

namespace {

// index;id;type;name;default;valid_min;valid_max;slider_min;slider_max;precision;flags
// ("-" where a column does not apply; $BANNER is the form's version banner). With tabs for the
// semicolons, these are also the lines `kxpv-render --list-params` prints.
const char* const kExpected[] = {
    "0;0;layer;;-;-;-;-;-;-;-",
    "1;101;group_start;$BANNER;-;-;-;-;-;-;-",
    "2;102;group_end;;-;-;-;-;-;-;-",
    "3;110;button;KX Prism Veil by Quorin;-;-;-;-;-;-;CANNOT_TIME_VARY|SUPERVISE",
    "4;111;button;;-;-;-;-;-;-;CANNOT_TIME_VARY|SUPERVISE",
    "5;200;popup;Silhouette From;1;-;-;-;-;-;-",
    "6;210;group_start;Matte Layer;-;-;-;-;-;-;-",
    "7;211;layer;Matte Layer;-;-;-;-;-;-;-",
    "8;212;checkbox;Fit Matte to Layer;off;-;-;-;-;-;-",
    "9;213;checkbox;Self Layer: Rasterize geometry ;off;-;-;-;-;-;-",
    "10;219;group_end;;-;-;-;-;-;-;-",
    "11;400;group_start;Built-in Shapes;-;-;-;-;-;-;-",
    "12;500;group_start;Rounded Rect A;-;-;-;-;-;-;-",
    "13;501;point;Anchor;50%,50%;-;-;-;-;-;-",
    "14;502;float_slider;Shape Width (px);500;1;4000;20;800;0;-",
    "15;503;float_slider;Shape Height (px);250;1;4000;20;800;0;-",
    "16;504;float_slider;Corner Radius (%);80;1;100;1;100;1;-",
    "17;505;checkbox;Use Corner Radius (px);off;-;-;-;-;-;-",
    "18;506;float_slider;Corner Radius (px);50;0;4000;0;400;1;-",
    "19;507;float_slider;Superellipse Factor;2;2;7;2;7;2;-",
    "20;508;float_slider;Rotation (degrees);0;-3600;3600;-180;180;1;-",
    "21;599;group_end;;-;-;-;-;-;-;-",
    "22;600;group_start;Rounded Rect B;-;-;-;-;-;-;START_COLLAPSED",
    "23;601;checkbox;Enable;off;-;-;-;-;-;-",
    "24;602;point;Anchor;65%,50%;-;-;-;-;-;-",
    "25;603;float_slider;Shape Width (px);250;1;4000;20;800;0;-",
    "26;604;float_slider;Shape Height (px);250;1;4000;20;800;0;-",
    "27;605;float_slider;Corner Radius (%);100;1;100;1;100;1;-",
    "28;606;checkbox;Use Corner Radius (px);off;-;-;-;-;-;-",
    "29;607;float_slider;Corner Radius (px);50;0;4000;0;400;1;-",
    "30;608;float_slider;Superellipse Factor;2;2;7;2;7;2;-",
    "31;609;float_slider;Rotation (degrees);0;-3600;3600;-180;180;1;-",
    "32;699;group_end;;-;-;-;-;-;-;-",
    "33;700;group_start;Rounded Rect C;-;-;-;-;-;-;START_COLLAPSED",
    "34;701;checkbox;Enable;off;-;-;-;-;-;-",
    "35;702;point;Anchor;35%,50%;-;-;-;-;-;-",
    "36;703;float_slider;Shape Width (px);250;1;4000;20;800;0;-",
    "37;704;float_slider;Shape Height (px);250;1;4000;20;800;0;-",
    "38;705;float_slider;Corner Radius (%);100;1;100;1;100;1;-",
    "39;706;checkbox;Use Corner Radius (px);off;-;-;-;-;-;-",
    "40;707;float_slider;Corner Radius (px);50;0;4000;0;400;1;-",
    "41;708;float_slider;Superellipse Factor;2;2;7;2;7;2;-",
    "42;709;float_slider;Rotation (degrees);0;-3600;3600;-180;180;1;-",
    "43;799;group_end;;-;-;-;-;-;-;-",
    "44;409;group_end;;-;-;-;-;-;-;-",
    "45;300;group_start;Blob Merge;-;-;-;-;-;-;START_COLLAPSED",
    "46;301;float_slider;Merge Rate (px);30;0;500;0;200;1;-",
    "47;309;group_end;;-;-;-;-;-;-;-",
    "48;1200;group_start;Glass Optics;-;-;-;-;-;-;-",
    "49;1201;float_slider;Refraction Thickness (px);20;1;500;1;100;1;SUPERVISE",
    "50;1202;float_slider;Index of Refraction;1.4;1;12;1;8;2;-",
    "51;1203;float_slider;Spectral Split;7;0;100;0;100;2;-",
    "52;1210;group_start;Advanced;-;-;-;-;-;-;START_COLLAPSED",
    "53;1204;float_slider;Refraction Model;0.2;0.01;0.5;0.01;0.5;2;-",
    "54;1220;float_slider;Magnification;1;-4;4;-4;4;1;-",
    "55;1219;group_end;;-;-;-;-;-;-;-",
    "56;1299;group_end;;-;-;-;-;-;-;-",
    "57;1300;group_start;Blur;-;-;-;-;-;-;START_COLLAPSED",
    "58;1301;float_slider;Blur Radius (0 = crisp);20;0;200;0;200;1;-",
    "59;1302;float_slider;Post Blur Radius (px);0;0;200;0;200;1;-",
    "60;1399;group_end;;-;-;-;-;-;-;-",
    "61;1400;group_start;Visual Effects;-;-;-;-;-;-;-",
    "62;1401;checkbox;Enable Visual Effects;on;-;-;-;-;-;-",
    "63;1500;group_start;Fresnel;-;-;-;-;-;-;START_COLLAPSED",
    "64;1501;checkbox;Enable Fresnel;on;-;-;-;-;-;-",
    "65;1502;float_slider;Fresnel Factor;30;0;100;0;100;2;-",
    "66;1503;float_slider;Fresnel Range (px);50;0;100;0;100;2;-",
    "67;1504;float_slider;Fresnel Hardness;20;0;100;0;100;2;-",
    "68;1599;group_end;;-;-;-;-;-;-;-",
    "69;1600;group_start;Highlight;-;-;-;-;-;-;START_COLLAPSED",
    "70;1601;checkbox;Enable Highlight;on;-;-;-;-;-;-",
    "71;1602;float_slider;Highlight Intensity;90;0;120;0;120;2;-",
    "72;1603;float_slider;Highlight Angle (degrees);-45;-180;180;-180;180;2;-",
    "73;1604;float_slider;Highlight Range (px);30;0;100;0;100;2;-",
    "74;1605;float_slider;Highlight Hardness;20;0;100;0;100;2;-",
    "75;1699;group_end;;-;-;-;-;-;-;-",
    "76;1700;group_start;Tint;-;-;-;-;-;-;START_COLLAPSED",
    "77;1701;checkbox;Enable Tint;on;-;-;-;-;-;-",
    "78;1702;float_slider;Tint Opacity;0;0;100;0;100;1;-",
    "79;1703;color;Tint Color;255,255,255,255;-;-;-;-;-;-",
    "80;1799;group_end;;-;-;-;-;-;-;-",
    "81;1800;group_start;Shadow;-;-;-;-;-;-;START_COLLAPSED",
    "82;1801;checkbox;Enable Shadow;on;-;-;-;-;-;-",
    "83;1802;float_slider;Shadow Factor;15;0;100;0;100;2;-",
    "84;1805;color;Shadow Color;255,0,0,0;-;-;-;-;-;-",
    "85;1803;float_slider;Shadow Offset X (px);0;-200;200;-20;20;1;-",
    "86;1804;float_slider;Shadow Offset Y (px);-10;-200;200;-20;20;1;-",
    "87;1899;group_end;;-;-;-;-;-;-;-",
    "88;1499;group_end;;-;-;-;-;-;-;-",
    "89;1900;group_start;Aqua 27;-;-;-;-;-;-;START_COLLAPSED",
    "90;1901;checkbox;Enable Aqua 27;off;-;-;-;-;-;-",
    "91;1902;checkbox;Inner Shadow 1;on;-;-;-;-;-;-",
    "92;1903;checkbox;Inner Shadow 2;on;-;-;-;-;-;-",
    "93;1904;checkbox;Inner Shadow 3;on;-;-;-;-;-;-",
    "94;1905;checkbox;Drop Shadow 1;on;-;-;-;-;-;-",
    "95;1906;checkbox;Drop Shadow 2;on;-;-;-;-;-;-",
    "96;1907;checkbox;Drop Shadow 3;on;-;-;-;-;-;-",
    "97;1910;float_slider;Factor;100;0;1000;0;1000;1;-",
    "98;1912;angle;Angle;0;-;-;-;-;-;-",
    "99;1914;float_slider;Width;100;0;1000;0;1000;1;-",
    "100;1916;angle;Highlight Angle Offset;45;-;-;-;-;-;-",
    "101;1999;group_end;;-;-;-;-;-;-;-",
    "102;1000;group_start;Shape List;-;-;-;-;-;-;START_COLLAPSED",
    "103;1001;arbitrary;Bound Shapes;-;-;-;-;-;-;PUI_CONTROL|PUI_DONT_ERASE_CONTROL",
    "104;1009;group_end;;-;-;-;-;-;-;-",
    "105;120;popup;Render Path;1;-;-;-;-;-;CANNOT_TIME_VARY",
};

// Splits at each separator and keeps empty parts, which the table needs for its unnamed
// parameters. An empty text gives no parts at all.
std::vector<std::string> sSplit(const std::string& text, char separator)
{
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  // getline reports no further part after a closing separator, so "a;" would give only "a"; this
  // adds the empty last part.
  if (!text.empty() && text.back() == separator) parts.push_back("");
  return parts;
}

// Turns a table row into the line expected for one form. With ';' as the separator it feeds the
// column checks, and with a tab it is the line the tool prints, so both tests rest on the same
// table.
std::string sExpectedLine(int index, const KXTestForm& form, char separator)
{
  std::string line = kExpected[index];
  const size_t banner = line.find("$BANNER");
  // The 7 is the length of "$BANNER". The banner goes in before the separators are exchanged, so a
  // semicolon inside it would be exchanged too.
  if (banner != std::string::npos) line.replace(banner, 7, form.banner);
  for (char& c : line) {
    if (c == ';') c = separator;
  }
  return line;
}

// Turns the last column into bits. The names belong to two separate fields of a parameter, so the
// ordinary flags are returned and the custom UI flags go out through the pointer: row 103 returns
// 0 and sets both PUI bits in uiFlags.
PF_ParamFlags sFlagBits(const std::string& names, PF_ParamUIFlags* uiFlags)
{
  const struct {
    const char* name;
    A_long bit;
    bool ui;
  } known[] = {
      {"CANNOT_TIME_VARY", PF_ParamFlag_CANNOT_TIME_VARY, false},
      {"SUPERVISE", PF_ParamFlag_SUPERVISE, false},
      {"START_COLLAPSED", PF_ParamFlag_START_COLLAPSED, false},
      {"PUI_CONTROL", PF_PUI_CONTROL, true},
      {"PUI_DONT_ERASE_CONTROL", PF_PUI_DONT_ERASE_CONTROL, true},
  };
  // Both results are cleared before the early return, so a "-" row demands that the parameter has
  // no flag of either kind.
  PF_ParamFlags flags = 0;
  *uiFlags = 0;
  if (names == "-") return flags;
  for (const std::string& name : sSplit(names, '|')) {
    bool found = false;
    for (const auto& k : known) {
      if (name != k.name) continue;
      (k.ui ? *uiFlags : flags) |= k.bit;
      found = true;
    }
    // A misspelt or new flag name in the table fails here instead of silently counting as no flag.
    EXPECT_TRUE(found) << name;
  }
  return flags;
}

// Converts to the 16.16 fixed point of angles and points, rounded to the nearest step: 45 becomes
// 2949120 and 50 becomes 3276800.
PF_Fixed sFixed(double value) { return static_cast<PF_Fixed>(std::lround(value * 65536.0)); }

// Unlike a fixture that declares the parameters in SetUp, this one leaves paramsSetup to each
// test, because several of them must make the host fail before it runs.
class ParamsDeclared : public KXEffectOnHostTest {};

}  // namespace

TEST_P(ParamsDeclared, EveryParameterAsListed)
{
  ASSERT_EQ(effect->paramsSetup(), PF_Err_NONE);
  // The host's input layer at index 0 and the 105 parameters the plug-in adds. It is an ASSERT
  // because the loop below reads that many parameters; the next line checks the count the plug-in
  // itself reports.
  ASSERT_EQ(effect->numParams(), 106);
  EXPECT_EQ(effect->reportedNumParams(), 106);
  // The table's length is checked before the loop indexes it, so a row added or dropped is caught
  // here.
  ASSERT_EQ(sizeof(kExpected) / sizeof(kExpected[0]), 106u);
  for (int i = 0; i < 106; ++i) {
    const std::vector<std::string> col = sSplit(sExpectedLine(i, GetParam(), ';'), ';');
    // Every row has 11 columns. A missing or extra semicolon would shift the later columns, so the
    // test stops before reading them.
    ASSERT_EQ(col.size(), 11u) << kExpected[i];
    // The row must stand at the position it names, otherwise the parameters after it would be
    // compared with the wrong rows.
    ASSERT_EQ(std::stoi(col[0]), i);
    const PF_ParamDef& def = effect->param(i).declared;
    SCOPED_TRACE(kExpected[i]);
    EXPECT_EQ(def.uu.id, std::stol(col[1]));
    EXPECT_STREQ(kxSimParamTypeName(def.param_type), col[2].c_str());
    EXPECT_STREQ(def.name, col[3].c_str());
    // Filled in by the sFlagBits call on the next line, so the two flag checks must stay in this
    // order.
    PF_ParamUIFlags uiFlags = 0;
    EXPECT_EQ(def.flags, sFlagBits(col[10], &uiFlags));
    EXPECT_EQ(def.ui_flags, uiFlags);
    if (i == 0) continue;  // the host's input layer

    const PF_ParamDefUnion& u = def.u;
    switch (def.param_type) {
      case PF_Param_FLOAT_SLIDER:
        // stof, not stod: these fields are floats, and 1.4 read as a double would not equal the
        // float nearest to 1.4.
        EXPECT_EQ(u.fs_d.dephault, std::stof(col[4]));
        EXPECT_EQ(u.fs_d.valid_min, std::stof(col[5]));
        EXPECT_EQ(u.fs_d.valid_max, std::stof(col[6]));
        EXPECT_EQ(u.fs_d.slider_min, std::stof(col[7]));
        EXPECT_EQ(u.fs_d.slider_max, std::stof(col[8]));
        EXPECT_EQ(u.fs_d.precision, std::stoi(col[9]));
        // From here on the fields have no column in the table, and each slider is held to the same
        // values.
        EXPECT_EQ(u.fs_d.phase, 0.0);
        EXPECT_STREQ(u.fs_d.value_desc, "");
        EXPECT_EQ(u.fs_d.display_flags, 0);
        EXPECT_EQ(u.fs_d.useExponent, 0);
        EXPECT_EQ(u.fs_d.exponent, 0.0f);
        EXPECT_EQ(u.fs_d.curve_tolerance, 0.05f);
        // The current value is a double while the default is a float. Narrowing it first lets a
        // default like 1.4 match whichever way it was stored.
        EXPECT_EQ(static_cast<float>(u.fs_d.value), u.fs_d.dephault);
        break;
      case PF_Param_CHECKBOX:
        EXPECT_EQ(u.bd.dephault, col[4] == "on" ? 1 : 0);
        EXPECT_EQ(u.bd.value, u.bd.dephault);
        EXPECT_STREQ(u.bd.u.nameptr, "");
        break;
      case PF_Param_POPUP:
        // Popup values count from 1, so a default of 1 means the first item of the list.
        EXPECT_EQ(u.pd.dephault, std::stoi(col[4]));
        EXPECT_EQ(u.pd.value, u.pd.dephault);
        break;
      case PF_Param_ANGLE:
        EXPECT_EQ(u.ad.dephault, sFixed(std::stod(col[4])));
        break;
      case PF_Param_POINT: {
        // A point's default is a percentage of the layer and not a pixel position: "65%,50%" must
        // be declared as 65 and 50 in fixed point.
        const std::vector<std::string> xy = sSplit(col[4], ',');
        ASSERT_EQ(xy.size(), 2u);
        EXPECT_EQ(u.td.x_dephault, sFixed(std::stod(xy[0])));  // stod stops at the '%'
        EXPECT_EQ(u.td.y_dephault, sFixed(std::stod(xy[1])));
        EXPECT_EQ(u.td.restrict_bounds, 0);
        break;
      }
      case PF_Param_COLOR: {
        // The table lists colours as alpha, red, green, blue, so 255,0,0,0 for the shadow is
        // opaque black.
        const std::vector<std::string> argb = sSplit(col[4], ',');
        ASSERT_EQ(argb.size(), 4u);
        EXPECT_EQ(u.cd.dephault.alpha, std::stoi(argb[0]));
        EXPECT_EQ(u.cd.dephault.red, std::stoi(argb[1]));
        EXPECT_EQ(u.cd.dephault.green, std::stoi(argb[2]));
        EXPECT_EQ(u.cd.dephault.blue, std::stoi(argb[3]));
        break;
      }
      case PF_Param_LAYER:
        // Reached only for the matte layer at index 7, since the loop leaves index 0 before the
        // switch.
        EXPECT_EQ(u.ld.dephault, PF_LayerDefault_NONE);
        break;
      default:
        // Groups, buttons and the arbitrary parameter have no default the table could show. The
        // default block of Bound Shapes is compared in the next test.
        EXPECT_EQ(col[4], "-");
        break;
    }
  }
}

// Covers what the table has no columns for: the popup items, the button labels, the size and
// default block of the Bound Shapes control, and the custom UI registration.
TEST_P(ParamsDeclared, ItemListsButtonsAndTheBindListControl)
{
  ASSERT_EQ(effect->paramsSetup(), PF_Err_NONE);
  const PF_PopupDef& silhouette = effect->param(5).declared.u.pd;
  // The popup's value is a position in the '|' list, so the number of choices must equal the
  // number of items, and reordering the items would change what a saved value selects. In Render
  // Path, 3 is "GPU First".
  EXPECT_EQ(silhouette.num_choices, 4);
  EXPECT_STREQ(silhouette.u.namesptr, "Built-in Rounded Rect|Matte Layer|Self Layer|Shape List");
  const PF_PopupDef& renderPath = effect->param(105).declared.u.pd;
  EXPECT_EQ(renderPath.num_choices, 3);
  EXPECT_STREQ(renderPath.u.namesptr, "Auto (GPU First)|CPU Only|GPU First");
  EXPECT_STREQ(effect->param(3).declared.u.button_d.u.namesptr, "Info");
  EXPECT_STREQ(effect->param(4).declared.u.button_d.u.namesptr, "License");

  // The name of index 9 is its string cut to 31 characters.
  EXPECT_STREQ(effect->param(9).declared.name, "Self Layer: Rasterize geometry ");
  // The last of the 31 characters is the space after "geometry", which is why row 9 of the table
  // ends its name with a space. An editor that trims it breaks the comparison.
  EXPECT_EQ(std::strlen(effect->param(9).declared.name), 31u);

  const PF_ParamDef& bound = effect->param(103).declared;
  EXPECT_EQ(bound.ui_width, 400);
  // The declared height is also the least the panel update asks for, so a list of up to 9 rows
  // needs no change after setup.
  EXPECT_EQ(bound.ui_height, 380);
  // Stops the test before the handle is read below if setup declared no default block.
  ASSERT_NE(bound.u.arb_d.dephault, nullptr);
  // The default value and the instance's first value are the default block, in distinct handles.
  const KXTestBytes expected = kxTestDefaultBlock();
  EXPECT_EQ(host->handles().bytes(bound.u.arb_d.dephault), expected);
  EXPECT_EQ(effect->arbitraryBytes(103), expected);
  // With one handle for both, a change to the instance's value would change the default as well.
  EXPECT_NE(effect->arbitraryValue(103), bound.u.arb_d.dephault);

  ASSERT_TRUE(effect->customUIRegistered());
  const PF_CustomUIInfo& ui = effect->customUI();
  EXPECT_EQ(ui.events, PF_CustomEFlag_EFFECT);
  // The one field that is not zero is cleared in a copy, so a single comparison with an empty
  // struct covers the remaining ones.
  PF_CustomUIInfo zeroSizes = ui;
  zeroSizes.events = 0;
  const PF_CustomUIInfo zero{};
  EXPECT_EQ(std::memcmp(&zeroSizes, &zero, sizeof(zero)), 0) << "sizes and alignments are 0";
  // Locks and suites must all be given back once setup ends. Outstanding handles are not checked,
  // because the default block and the first value are still held.
  const KXSimCounters c = host->counters();
  EXPECT_EQ(c.locksOutstanding, 0);
  EXPECT_EQ(c.suitesOutstanding, 0);
}

TEST_P(ParamsDeclared, RefusedDeclarationEndsSetupAndKeepsNothing)
{
  // The host refuses the declaration of parameter 103 (the 103rd add).
  host->faults().failCall("add_param", PF_Err_INVALID_INDEX, 102, 1);
  // The host's error code is the result of setup, unchanged.
  EXPECT_EQ(effect->paramsSetup(), PF_Err_INVALID_INDEX);
  // The input layer and the 102 accepted parameters. Setup stops at the refusal, so 104 and 105
  // are not declared and the custom UI is not registered.
  EXPECT_EQ(effect->numParams(), 103);
  EXPECT_FALSE(effect->customUIRegistered());
  const KXSimCounters c = host->counters();
  EXPECT_EQ(c.handlesOutstanding, 0) << "the refused default block is given back";
  EXPECT_EQ(c.locksOutstanding, 0);
}

// The block can fail in two places: no handle is allocated, or a handle is allocated but cannot be
// locked for filling. Both give the same error, and in the second the handle must be freed again,
// which the handle counter below checks.
TEST_P(ParamsDeclared, DefaultBlockThatCannotBeMadeEndsSetupWithOutOfMemory)
{
  const struct {
    const char* what;
    bool failLocks;
  } cases[] = {{"allocation", false}, {"lock", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.failLocks) {
      host->faults().failLocks(true);
    } else {
      // Not even the first allocation succeeds. Setup still gets as far as parameter 102, so the
      // default block is the first thing that needs one.
      host->faults().failAllocationsAfter(0);
    }
    EXPECT_EQ(effect->paramsSetup(), PF_Err_OUT_OF_MEMORY);
    // The count is 103 in the second case too, although setup runs again on the same effect, so a
    // repeated setup does not add to the parameters of the one before.
    EXPECT_EQ(effect->numParams(), 103) << "parameters 1 to 102 stay declared";
    // The faults must not outlive the case, or the failing allocation would still be in force when
    // the lock case runs.
    host->faults().clear();
    const KXSimCounters counters = host->counters();
    EXPECT_EQ(counters.handlesOutstanding, 0);
    EXPECT_EQ(counters.locksOutstanding, 0);
  }
}

// The custom UI is registered after the last parameter, so a refusal there leaves all 106 in place
// and is still returned as the result of setup.
TEST_P(ParamsDeclared, CustomUIRefusedIsSetupsResult)
{
  host->faults().failCall("register_ui", PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(effect->paramsSetup(), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(effect->numParams(), 106);
}

// kxpv-render lives in this build tree beside the plug-ins' folder.
TEST_P(ParamsDeclared, ListParamsPrintsEveryLine)
{
  // Cuts the last two parts off the plug-in's path to reach the build folder: "/b/plugins/x"
  // becomes "/b/plugins" and then "/b", to which the tool's own path is added. Moving either
  // target in the build tree breaks this.
  std::string tool = GetParam().path;
  tool = tool.substr(0, tool.rfind('/'));  // plugins/
  tool = tool.substr(0, tool.rfind('/')) + "/tools/kxpv-render/kxpv-render";
  // popen starts a shell and so succeeds even when the tool does not exist. Opening the file first
  // gives a message that names the missing target.
  FILE* probe = std::fopen(tool.c_str(), "rb");
  ASSERT_NE(probe, nullptr) << "build the kxpv-render target: " << tool;
  std::fclose(probe);

  const std::string command = tool + " --list-params --form " + GetParam().name;
  // Only standard output comes through the pipe, so messages on standard error take no part in the
  // comparison.
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char chunk[4096];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0) output.append(chunk, n);
  // The output is read to its end before this call, which waits for the tool and returns its
  // status; 0 means that it ran and exited without an error.
  EXPECT_EQ(pclose(pipe), 0);

  std::string expected;
  // Each line ends in a newline, the last one too. The whole text is compared, so a changed order,
  // an extra line or a missing one fails as well as a wrong value.
  for (int i = 0; i < 106; ++i) expected += sExpectedLine(i, GetParam(), '\t') + "\n";
  EXPECT_EQ(output, expected);
  // A few lines spelled out.
  EXPECT_NE(output.find("9\t213\tcheckbox\tSelf Layer: Rasterize geometry \toff\t-\t-\t-\t-\t-\t-\n"),
            std::string::npos);
  // These lines are written out with their tabs and do not pass through sExpectedLine, so they
  // check the printed format independently of that helper.
  EXPECT_NE(output.find("49\t1201\tfloat_slider\tRefraction Thickness (px)\t20\t1\t500\t1\t100\t1\tSUPERVISE\n"),
            std::string::npos);
  EXPECT_NE(output.find("103\t1001\tarbitrary\tBound Shapes\t-\t-\t-\t-\t-\t-\tPUI_CONTROL|PUI_DONT_ERASE_CONTROL\n"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Forms, ParamsDeclared, ::testing::ValuesIn(kKXTestForms), kxTestFormName);

/*
 * Defines the model names as compile-time character arrays and gathers pointers to them in one
 * array, so that code can use a single name or walk the whole set. The array repeats the order of
 * the declarations: receipt printers at indexes 0 to 59, label printers at 60 to 159, customer
 * displays at 160 to 164. A new name needs its constant, an array entry and a larger bound:
 * raising 165 alone leaves null pointers at the end, and an extra entry without raising it does
 * not compile. Compare names by their characters, since == on two of these arrays compares
 * addresses.
 */
#pragma once
// The model names of the catalogue, as the devices report them and as the
// builders and the device information take them. The catalogue is generated
// from mac/catalogue/data/model_names.txt; a test keeps this list equal to it.

#pragma GCC visibility push(default)

namespace tarn {

// Receipt printers.
inline constexpr const char TARN_MODEL_KP54[] = "KAVELOR_KP54";
// This is also the beginning of KAVELOR_RL80_LABEL in the label section. Equality tells the two
// apart; a prefix or substring test for this name accepts both.
inline constexpr const char TARN_MODEL_RL80[] = "KAVELOR_RL80";
// The part after the second underscore belongs to the name. KAVELOR_TP80 alone is not listed, and
// the YH200 form is a separate entry at index 15.
inline constexpr const char TARN_MODEL_TP80_YH100[] = "KAVELOR_TP80_YH100";
inline constexpr const char TARN_MODEL_RS70[] = "KAVELOR_RS70";
inline constexpr const char TARN_MODEL_RS80[] = "KAVELOR_RS80";
// The text has 12 characters and sizeof gives 13, because the terminator counts. A comparison over
// sizeof - 1 characters is therefore a prefix test, not an equality test.
inline constexpr const char TARN_MODEL_RP71[] = "KAVELOR_RP71";
inline constexpr const char TARN_MODEL_RP81[] = "KAVELOR_RP81";
inline constexpr const char TARN_MODEL_RP72[] = "KAVELOR_RP72";
inline constexpr const char TARN_MODEL_RP82[] = "KAVELOR_RP82";
// The V is part of the name, and no plain KAVELOR_RP83 is listed.
inline constexpr const char TARN_MODEL_RP83V[] = "KAVELOR_RP83V";
// The V stands before the underscore, so the prefix KAVELOR_TP80_ does not cover this name, while
// KAVELOR_TP80 does.
inline constexpr const char TARN_MODEL_TP80V_YH100[] = "KAVELOR_TP80V_YH100";
inline constexpr const char TARN_MODEL_TP80V_YH200[] = "KAVELOR_TP80V_YH200";
// The X form is listed with YH200 only.
inline constexpr const char TARN_MODEL_TP80X_YH200[] = "KAVELOR_TP80X_YH200";
inline constexpr const char TARN_MODEL_RL81[] = "KAVELOR_RL81";
inline constexpr const char TARN_MODEL_KP61[] = "KAVELOR_KP61";
// Differs from the entry at index 2 in one character, the 2 of YH200, so a comparison that stops
// at YH cannot separate them.
inline constexpr const char TARN_MODEL_TP80_YH200[] = "KAVELOR_TP80_YH200";
// Longest of the chain KAVELOR_RP73, KAVELOR_RP73W, KAVELOR_RP73WN. The list holds them longest
// first, the order that a first-match prefix search needs to tell them apart.
inline constexpr const char TARN_MODEL_RP73WN[] = "KAVELOR_RP73WN";
// Begins with KAVELOR_RP84W, which follows two entries later. Unlike the RP73 names, this chain
// has no plain form without the W.
inline constexpr const char TARN_MODEL_RP84WN[] = "KAVELOR_RP84WN";
inline constexpr const char TARN_MODEL_RP73W[] = "KAVELOR_RP73W";
inline constexpr const char TARN_MODEL_RP84W[] = "KAVELOR_RP84W";
inline constexpr const char TARN_MODEL_RP74[] = "KAVELOR_RP74";
inline constexpr const char TARN_MODEL_RP85[] = "KAVELOR_RP85";
inline constexpr const char TARN_MODEL_RP75[] = "KAVELOR_RP75";
inline constexpr const char TARN_MODEL_RP86[] = "KAVELOR_RP86";
inline constexpr const char TARN_MODEL_RP76[] = "KAVELOR_RP76";
inline constexpr const char TARN_MODEL_RP87[] = "KAVELOR_RP87";
inline constexpr const char TARN_MODEL_RP88[] = "KAVELOR_RP88";
// The K form with YH100 is at index 27 and its YH200 counterpart at index 42, so the two are not
// neighbours.
inline constexpr const char TARN_MODEL_TP80K_YH100[] = "KAVELOR_TP80K_YH100";
inline constexpr const char TARN_MODEL_TP80L_YH100[] = "KAVELOR_TP80L_YH100";
// The H form is listed with YH100 only.
inline constexpr const char TARN_MODEL_TP80H_YH100[] = "KAVELOR_TP80H_YH100";
inline constexpr const char TARN_MODEL_RP70[] = "KAVELOR_RP70";
inline constexpr const char TARN_MODEL_RP80[] = "KAVELOR_RP80";
inline constexpr const char TARN_MODEL_RB70[] = "KAVELOR_RB70";
inline constexpr const char TARN_MODEL_RB71[] = "KAVELOR_RB71";
inline constexpr const char TARN_MODEL_RB80[] = "KAVELOR_RB80";
inline constexpr const char TARN_MODEL_RB72[] = "KAVELOR_RB72";
inline constexpr const char TARN_MODEL_RB73[] = "KAVELOR_RB73";
inline constexpr const char TARN_MODEL_RB81[] = "KAVELOR_RB81";
inline constexpr const char TARN_MODEL_RP77[] = "KAVELOR_RP77";
inline constexpr const char TARN_MODEL_RP90[] = "KAVELOR_RP90";
inline constexpr const char TARN_MODEL_RP78[] = "KAVELOR_RP78";
// Shortest name of its chain, placed after both W forms. If it were tested as a prefix before
// them, it would take them too.
inline constexpr const char TARN_MODEL_RP73[] = "KAVELOR_RP73";
inline constexpr const char TARN_MODEL_TP80K_YH200[] = "KAVELOR_TP80K_YH200";
inline constexpr const char TARN_MODEL_TP80L_YH200[] = "KAVELOR_TP80L_YH200";
// Starts a run of nine MR names at indexes 44 to 52. Two more follow at 57 and 58, so an index
// range does not select them all.
inline constexpr const char TARN_MODEL_MR50[] = "KAVELOR_MR50";
inline constexpr const char TARN_MODEL_MR20[] = "KAVELOR_MR20";
inline constexpr const char TARN_MODEL_MR30[] = "KAVELOR_MR30";
inline constexpr const char TARN_MODEL_MR53[] = "KAVELOR_MR53";
inline constexpr const char TARN_MODEL_MR54[] = "KAVELOR_MR54";
inline constexpr const char TARN_MODEL_MR40[] = "KAVELOR_MR40";
inline constexpr const char TARN_MODEL_MR51[] = "KAVELOR_MR51";
inline constexpr const char TARN_MODEL_MR21[] = "KAVELOR_MR21";
inline constexpr const char TARN_MODEL_MR31[] = "KAVELOR_MR31";
inline constexpr const char TARN_MODEL_RD20[] = "KAVELOR_RD20";
// The RP names resume here after the MR run; the numbers in the names say nothing about position
// in the array.
inline constexpr const char TARN_MODEL_RP55[] = "KAVELOR_RP55";
inline constexpr const char TARN_MODEL_RP79[] = "KAVELOR_RP79";
inline constexpr const char TARN_MODEL_RP89[] = "KAVELOR_RP89";
inline constexpr const char TARN_MODEL_MR52[] = "KAVELOR_MR52";
inline constexpr const char TARN_MODEL_MR41[] = "KAVELOR_MR41";
// Last receipt printer, at index 59 and apart from the other RB names. A receipt name added after
// it moves all label and display indexes up by one.
inline constexpr const char TARN_MODEL_RB74[] = "KAVELOR_RB74";

// Label printers.
inline constexpr const char TARN_MODEL_LP450[] = "KAVELOR_LP450";
inline constexpr const char TARN_MODEL_LP480[] = "KAVELOR_LP480";
// The shorter KAVELOR_LP450 comes earlier, so a first-match prefix search in this order would
// answer it for the E model too. Equality is needed here.
inline constexpr const char TARN_MODEL_LP450E[] = "KAVELOR_LP450E";
inline constexpr const char TARN_MODEL_LP480E[] = "KAVELOR_LP480E";
inline constexpr const char TARN_MODEL_LS220[] = "KAVELOR_LS220";
inline constexpr const char TARN_MODEL_LS230[] = "KAVELOR_LS230";
inline constexpr const char TARN_MODEL_LS420[] = "KAVELOR_LS420";
inline constexpr const char TARN_MODEL_LS430[] = "KAVELOR_LS430";
// Same order as the LP450 pair: the plain name is at index 66 and this one at 68, so a prefix test
// must try this name first.
inline constexpr const char TARN_MODEL_LS420E[] = "KAVELOR_LS420E";
inline constexpr const char TARN_MODEL_LS430E[] = "KAVELOR_LS430E";
// Listed with the label printers although it begins with the whole of a receipt printer's name. It
// is the one name here with a word as its suffix, so code that cuts a name at its last underscore
// would turn it into KAVELOR_RL80.
inline constexpr const char TARN_MODEL_RL80_LABEL[] = "KAVELOR_RL80_LABEL";
inline constexpr const char TARN_MODEL_ML20[] = "KAVELOR_ML20";
inline constexpr const char TARN_MODEL_ML30[] = "KAVELOR_ML30";
// Wherever a name exists with and without a final R, the R form is listed first. A first-match
// prefix search in this order therefore finds ML31R before the shorter ML31 can take it.
inline constexpr const char TARN_MODEL_ML31R[] = "KAVELOR_ML31R";
inline constexpr const char TARN_MODEL_ML31[] = "KAVELOR_ML31";
inline constexpr const char TARN_MODEL_ML41R[] = "KAVELOR_ML41R";
inline constexpr const char TARN_MODEL_ML41[] = "KAVELOR_ML41";
inline constexpr const char TARN_MODEL_ML40R[] = "KAVELOR_ML40R";
inline constexpr const char TARN_MODEL_ML40[] = "KAVELOR_ML40";
inline constexpr const char TARN_MODEL_ML33[] = "KAVELOR_ML33";
inline constexpr const char TARN_MODEL_ML43[] = "KAVELOR_ML43";
// LT401 to LT408 fill indexes 81 to 88 without a gap. LT409 comes later, at 101, after the first
// LE names, and no LT410 is listed.
inline constexpr const char TARN_MODEL_LT401[] = "KAVELOR_LT401";
inline constexpr const char TARN_MODEL_LT402[] = "KAVELOR_LT402";
inline constexpr const char TARN_MODEL_LT403[] = "KAVELOR_LT403";
inline constexpr const char TARN_MODEL_LT404[] = "KAVELOR_LT404";
inline constexpr const char TARN_MODEL_LT405[] = "KAVELOR_LT405";
inline constexpr const char TARN_MODEL_LT406[] = "KAVELOR_LT406";
inline constexpr const char TARN_MODEL_LT407[] = "KAVELOR_LT407";
inline constexpr const char TARN_MODEL_LT408[] = "KAVELOR_LT408";
// LT411 and LT412 have an R form; LT413 and LT414 do not. Appending R to a listed name does not
// always give another listed name.
inline constexpr const char TARN_MODEL_LT411R[] = "KAVELOR_LT411R";
inline constexpr const char TARN_MODEL_LT411[] = "KAVELOR_LT411";
inline constexpr const char TARN_MODEL_LT413[] = "KAVELOR_LT413";
inline constexpr const char TARN_MODEL_LT412R[] = "KAVELOR_LT412R";
inline constexpr const char TARN_MODEL_LT412[] = "KAVELOR_LT412";
inline constexpr const char TARN_MODEL_LT414[] = "KAVELOR_LT414";
inline constexpr const char TARN_MODEL_LE401[] = "KAVELOR_LE401";
inline constexpr const char TARN_MODEL_LE402[] = "KAVELOR_LE402";
// Here two R names stand before their two plain names, so LE403R at index 97 belongs to LE403 at
// 99 and not to its neighbour.
inline constexpr const char TARN_MODEL_LE403R[] = "KAVELOR_LE403R";
inline constexpr const char TARN_MODEL_LE404R[] = "KAVELOR_LE404R";
inline constexpr const char TARN_MODEL_LE403[] = "KAVELOR_LE403";
inline constexpr const char TARN_MODEL_LE404[] = "KAVELOR_LE404";
inline constexpr const char TARN_MODEL_LT409[] = "KAVELOR_LT409";
inline constexpr const char TARN_MODEL_LT415R[] = "KAVELOR_LT415R";
inline constexpr const char TARN_MODEL_LT415[] = "KAVELOR_LT415";
inline constexpr const char TARN_MODEL_LT416R[] = "KAVELOR_LT416R";
inline constexpr const char TARN_MODEL_LT416[] = "KAVELOR_LT416";
// The fragment 202 also occurs in KAVELOR_LT202, so a substring test needs the letters as well as
// the digits.
inline constexpr const char TARN_MODEL_LE202R[] = "KAVELOR_LE202R";
inline constexpr const char TARN_MODEL_LE202[] = "KAVELOR_LE202";
inline constexpr const char TARN_MODEL_LE231R[] = "KAVELOR_LE231R";
inline constexpr const char TARN_MODEL_LE231[] = "KAVELOR_LE231";
inline constexpr const char TARN_MODEL_LE405[] = "KAVELOR_LE405";
inline constexpr const char TARN_MODEL_LE406[] = "KAVELOR_LE406";
inline constexpr const char TARN_MODEL_LE407[] = "KAVELOR_LE407";
// A single ML name between LE and LT names. The ML names are spread over several places, so select
// them by their text and not by an index range.
inline constexpr const char TARN_MODEL_ML44[] = "KAVELOR_ML44";
inline constexpr const char TARN_MODEL_LT417[] = "KAVELOR_LT417";
inline constexpr const char TARN_MODEL_LT418[] = "KAVELOR_LT418";
inline constexpr const char TARN_MODEL_LT419[] = "KAVELOR_LT419";
// The numbering skips from LT419 to LT421; no LT420 is listed.
inline constexpr const char TARN_MODEL_LT421[] = "KAVELOR_LT421";
// Both R names come before both plain ones, which puts LT431R at index 118 and LT431 at 120.
inline constexpr const char TARN_MODEL_LT431R[] = "KAVELOR_LT431R";
inline constexpr const char TARN_MODEL_LT432R[] = "KAVELOR_LT432R";
inline constexpr const char TARN_MODEL_LT431[] = "KAVELOR_LT431";
inline constexpr const char TARN_MODEL_LT432[] = "KAVELOR_LT432";
inline constexpr const char TARN_MODEL_LT433[] = "KAVELOR_LT433";
inline constexpr const char TARN_MODEL_LT434[] = "KAVELOR_LT434";
// LT201 to LT205 fill indexes 124 to 128; LT206 follows at 131, after an ML and another LT name.
inline constexpr const char TARN_MODEL_LT201[] = "KAVELOR_LT201";
inline constexpr const char TARN_MODEL_LT202[] = "KAVELOR_LT202";
inline constexpr const char TARN_MODEL_LT203[] = "KAVELOR_LT203";
inline constexpr const char TARN_MODEL_LT204[] = "KAVELOR_LT204";
inline constexpr const char TARN_MODEL_LT205[] = "KAVELOR_LT205";
inline constexpr const char TARN_MODEL_ML36[] = "KAVELOR_ML36";
inline constexpr const char TARN_MODEL_LT435[] = "KAVELOR_LT435";
inline constexpr const char TARN_MODEL_LT206[] = "KAVELOR_LT206";
inline constexpr const char TARN_MODEL_LT436[] = "KAVELOR_LT436";
inline constexpr const char TARN_MODEL_LT437[] = "KAVELOR_LT437";
inline constexpr const char TARN_MODEL_LT438[] = "KAVELOR_LT438";
inline constexpr const char TARN_MODEL_LT439[] = "KAVELOR_LT439";
// Comes after ML36, so the order of the list is not numeric and a binary search over the array
// would fail.
inline constexpr const char TARN_MODEL_ML34[] = "KAVELOR_ML34";
inline constexpr const char TARN_MODEL_ML35[] = "KAVELOR_ML35";
inline constexpr const char TARN_MODEL_LS401[] = "KAVELOR_LS401";
// From here the R models come in groups of three, followed by their plain forms in the same order.
// Each R name is three places before its plain name: LP481R is at index 139 and LP481 at 142.
inline constexpr const char TARN_MODEL_LP481R[] = "KAVELOR_LP481R";
inline constexpr const char TARN_MODEL_LP483R[] = "KAVELOR_LP483R";
inline constexpr const char TARN_MODEL_LP486R[] = "KAVELOR_LP486R";
inline constexpr const char TARN_MODEL_LP481[] = "KAVELOR_LP481";
inline constexpr const char TARN_MODEL_LP483[] = "KAVELOR_LP483";
inline constexpr const char TARN_MODEL_LP486[] = "KAVELOR_LP486";
inline constexpr const char TARN_MODEL_LP482R[] = "KAVELOR_LP482R";
inline constexpr const char TARN_MODEL_LP484R[] = "KAVELOR_LP484R";
inline constexpr const char TARN_MODEL_LP487R[] = "KAVELOR_LP487R";
inline constexpr const char TARN_MODEL_LP482[] = "KAVELOR_LP482";
inline constexpr const char TARN_MODEL_LP484[] = "KAVELOR_LP484";
inline constexpr const char TARN_MODEL_LP487[] = "KAVELOR_LP487";
// Separated from KAVELOR_LS401 by the twelve LP names between them.
inline constexpr const char TARN_MODEL_LS402[] = "KAVELOR_LS402";
// Third group of three, laid out like the two before it: LP410R at index 152 pairs with LP410 at
// 155.
inline constexpr const char TARN_MODEL_LP410R[] = "KAVELOR_LP410R";
inline constexpr const char TARN_MODEL_LP485R[] = "KAVELOR_LP485R";
inline constexpr const char TARN_MODEL_LP488R[] = "KAVELOR_LP488R";
inline constexpr const char TARN_MODEL_LP410[] = "KAVELOR_LP410";
inline constexpr const char TARN_MODEL_LP485[] = "KAVELOR_LP485";
inline constexpr const char TARN_MODEL_LP488[] = "KAVELOR_LP488";
// This name and the next are the only ones that begin with KAVELOR_LP6; a test for KAVELOR_LP4
// finds the other LP models but misses these two.
inline constexpr const char TARN_MODEL_LP681[] = "KAVELOR_LP681";
// Last label printer, at index 159. A label name added after it moves the five display indexes.
inline constexpr const char TARN_MODEL_LP682[] = "KAVELOR_LP682";

// Customer displays.
inline constexpr const char TARN_MODEL_CD20[] = "KAVELOR_CD20";
inline constexpr const char TARN_MODEL_CD22[] = "KAVELOR_CD22";
// Listed before KAVELOR_CD40, which it begins with, so a first-match prefix search in this order
// keeps the two apart.
inline constexpr const char TARN_MODEL_CD40M[] = "KAVELOR_CD40M";
// Occurs inside KAVELOR_CD40M, so a substring test for this name accepts both displays.
inline constexpr const char TARN_MODEL_CD40[] = "KAVELOR_CD40";
// Last entry of the whole array, at index 164.
inline constexpr const char TARN_MODEL_CD24[] = "KAVELOR_CD24";

// Every name above, receipt printers first.
inline constexpr const char* kTarnModelNames[165] = {
    TARN_MODEL_KP54,        TARN_MODEL_RL80,        TARN_MODEL_TP80_YH100,  TARN_MODEL_RS70,
    TARN_MODEL_RS80,        TARN_MODEL_RP71,        TARN_MODEL_RP81,        TARN_MODEL_RP72,
    TARN_MODEL_RP82,        TARN_MODEL_RP83V,       TARN_MODEL_TP80V_YH100, TARN_MODEL_TP80V_YH200,
    TARN_MODEL_TP80X_YH200, TARN_MODEL_RL81,        TARN_MODEL_KP61,        TARN_MODEL_TP80_YH200,
    TARN_MODEL_RP73WN,      TARN_MODEL_RP84WN,      TARN_MODEL_RP73W,       TARN_MODEL_RP84W,
    TARN_MODEL_RP74,        TARN_MODEL_RP85,        TARN_MODEL_RP75,        TARN_MODEL_RP86,
    TARN_MODEL_RP76,        TARN_MODEL_RP87,        TARN_MODEL_RP88,        TARN_MODEL_TP80K_YH100,
    TARN_MODEL_TP80L_YH100, TARN_MODEL_TP80H_YH100, TARN_MODEL_RP70,        TARN_MODEL_RP80,
    TARN_MODEL_RB70,        TARN_MODEL_RB71,        TARN_MODEL_RB80,        TARN_MODEL_RB72,
    TARN_MODEL_RB73,        TARN_MODEL_RB81,        TARN_MODEL_RP77,        TARN_MODEL_RP90,
    TARN_MODEL_RP78,        TARN_MODEL_RP73,        TARN_MODEL_TP80K_YH200, TARN_MODEL_TP80L_YH200,
    TARN_MODEL_MR50,        TARN_MODEL_MR20,        TARN_MODEL_MR30,        TARN_MODEL_MR53,
    TARN_MODEL_MR54,        TARN_MODEL_MR40,        TARN_MODEL_MR51,        TARN_MODEL_MR21,
    TARN_MODEL_MR31,        TARN_MODEL_RD20,        TARN_MODEL_RP55,        TARN_MODEL_RP79,
    TARN_MODEL_RP89,        TARN_MODEL_MR52,        TARN_MODEL_MR41,        TARN_MODEL_RB74,
    TARN_MODEL_LP450,       TARN_MODEL_LP480,       TARN_MODEL_LP450E,      TARN_MODEL_LP480E,
    TARN_MODEL_LS220,       TARN_MODEL_LS230,       TARN_MODEL_LS420,       TARN_MODEL_LS430,
    TARN_MODEL_LS420E,      TARN_MODEL_LS430E,      TARN_MODEL_RL80_LABEL,  TARN_MODEL_ML20,
    TARN_MODEL_ML30,        TARN_MODEL_ML31R,       TARN_MODEL_ML31,        TARN_MODEL_ML41R,
    TARN_MODEL_ML41,        TARN_MODEL_ML40R,       TARN_MODEL_ML40,        TARN_MODEL_ML33,
    TARN_MODEL_ML43,        TARN_MODEL_LT401,       TARN_MODEL_LT402,       TARN_MODEL_LT403,
    TARN_MODEL_LT404,       TARN_MODEL_LT405,       TARN_MODEL_LT406,       TARN_MODEL_LT407,
    TARN_MODEL_LT408,       TARN_MODEL_LT411R,      TARN_MODEL_LT411,       TARN_MODEL_LT413,
    TARN_MODEL_LT412R,      TARN_MODEL_LT412,       TARN_MODEL_LT414,       TARN_MODEL_LE401,
    TARN_MODEL_LE402,       TARN_MODEL_LE403R,      TARN_MODEL_LE404R,      TARN_MODEL_LE403,
    TARN_MODEL_LE404,       TARN_MODEL_LT409,       TARN_MODEL_LT415R,      TARN_MODEL_LT415,
    TARN_MODEL_LT416R,      TARN_MODEL_LT416,       TARN_MODEL_LE202R,      TARN_MODEL_LE202,
    TARN_MODEL_LE231R,      TARN_MODEL_LE231,       TARN_MODEL_LE405,       TARN_MODEL_LE406,
    TARN_MODEL_LE407,       TARN_MODEL_ML44,        TARN_MODEL_LT417,       TARN_MODEL_LT418,
    TARN_MODEL_LT419,       TARN_MODEL_LT421,       TARN_MODEL_LT431R,      TARN_MODEL_LT432R,
    TARN_MODEL_LT431,       TARN_MODEL_LT432,       TARN_MODEL_LT433,       TARN_MODEL_LT434,
    TARN_MODEL_LT201,       TARN_MODEL_LT202,       TARN_MODEL_LT203,       TARN_MODEL_LT204,
    TARN_MODEL_LT205,       TARN_MODEL_ML36,        TARN_MODEL_LT435,       TARN_MODEL_LT206,
    TARN_MODEL_LT436,       TARN_MODEL_LT437,       TARN_MODEL_LT438,       TARN_MODEL_LT439,
    TARN_MODEL_ML34,        TARN_MODEL_ML35,        TARN_MODEL_LS401,       TARN_MODEL_LP481R,
    TARN_MODEL_LP483R,      TARN_MODEL_LP486R,      TARN_MODEL_LP481,       TARN_MODEL_LP483,
    TARN_MODEL_LP486,       TARN_MODEL_LP482R,      TARN_MODEL_LP484R,      TARN_MODEL_LP487R,
    TARN_MODEL_LP482,       TARN_MODEL_LP484,       TARN_MODEL_LP487,       TARN_MODEL_LS402,
    TARN_MODEL_LP410R,      TARN_MODEL_LP485R,      TARN_MODEL_LP488R,      TARN_MODEL_LP410,
    TARN_MODEL_LP485,       TARN_MODEL_LP488,       TARN_MODEL_LP681,       TARN_MODEL_LP682,
    TARN_MODEL_CD20,        TARN_MODEL_CD22,        TARN_MODEL_CD40M,       TARN_MODEL_CD40,
    TARN_MODEL_CD24,
};

}  // namespace tarn

#pragma GCC visibility pop

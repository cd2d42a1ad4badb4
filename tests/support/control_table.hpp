#pragma once
// The keypad's controls as the keypad documents them, written out by hand so that the tests of
// the vocabulary and of the keypad link check the code against it instead of against the code's
// own tables.

namespace corvane::test_support {

struct ControlRow {
  const char* name;
  int row;     // key matrix row, -1 for none
  int column;  // key matrix column, -1 for none
  int bit;     // event bit, -1 for none
};

inline constexpr ControlRow CONTROLS[] = {
    {"top1", 0, 0, 0},       {"top2", 0, 1, 1},    {"top3", 0, 2, 2},     {"top4", 0, 3, 3},
    {"top5", 0, 4, 4},       {"top6", 0, 5, 5},    {"dial", 0, 6, 6},     {"middle1", 1, 0, 7},
    {"middle2", 1, 1, 8},    {"middle3", 1, 2, 9}, {"middle4", 1, 3, 10}, {"middle5", 1, 4, 11},
    {"middle6", 1, 5, 12},   {"copy", 1, 6, 13},   {"dictate", 2, 1, 15}, {"enter", 2, 4, 18},
    {"paste", 2, 6, 20},     {"ccw", -1, -1, 21},  {"cw", -1, -1, 22},    {"zoom_ccw", -1, -1, -1},
    {"zoom_cw", -1, -1, -1},
};

}  // namespace corvane::test_support

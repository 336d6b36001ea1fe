import { describe, expect, it } from "vitest";
import { action_menu_place } from "./action_menu";

describe("action menu place", () => {
  const win = { width: 1440, height: 900 };
  it.each([
    ["below a button high up", { top: 100, bottom: 130, right: 1400 }, { right: 40, top: 136 }],
    [
      "below a button exactly 120 px above the foot",
      { top: 750, bottom: 780, right: 1440 },
      { right: 0, top: 786 },
    ],
    [
      "above a button lower than that",
      { top: 751, bottom: 781, right: 1200 },
      { right: 240, bottom: 155 },
    ],
  ])("%s", (_name, button, place) => {
    expect(action_menu_place(button, win)).toEqual(place);
  });
});

// Where the task panel's small action menus open: their right edge at the pressed button's right
// edge, below the button, or above it when the button sits near the window's foot.

export interface MenuPlace {
  right: number;
  top?: number;
  bottom?: number;
}

type Rect = Pick<DOMRect, "top" | "bottom" | "right">;

export function action_menu_place(button: Rect, win: { width: number; height: number }): MenuPlace {
  const right = win.width - button.right;
  return button.bottom > win.height - 120
    ? { right, bottom: win.height - button.top + 6 }
    : { right, top: button.bottom + 6 };
}

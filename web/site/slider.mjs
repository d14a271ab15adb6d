// A slider of our own, on the ARIA slider pattern: Chromium's range input
// hands screen readers its raw number and never its aria-valuetext, so "0:02
// of 1:01" and "40 %" could not be heard. It behaves as a range input to the
// page: `value`, `max`, `disabled`, and the events "input" while a hand or a
// key moves it and "change" when it lets go. Mouse, touch and pen hold it
// from press to release; the keys move it by `step` (arrows) and ten steps
// (Page Up/Down), Home and End to the ends, unless the page takes them first.

const PAGE_STEPS = 10;

export function makeSlider(element, { min = 0, max = 100, step = 1, value = min } = {}) {
  const fill = element.querySelector('.slider-fill');
  const runner = element.querySelector('.slider-runner');
  let current = value;
  let top = max;
  let disabled = false;
  let shown = '';

  const place = () => (top > min ? (current - min) / (top - min) : 0);
  const show = () => {
    const part = Math.max(0, Math.min(1, place()));
    const key = part.toFixed(4);
    if (key === shown) return;
    shown = key;
    fill.style.transform = `scaleX(${key})`;
    runner.style.transform = `translateX(${(part * 100).toFixed(2)}%)`;
  };
  const snap = (v) => {
    const stepped = Math.round((v - min) / step) * step + min;
    return Math.max(min, Math.min(top, Number(stepped.toFixed(6))));
  };
  const set = (v) => {
    current = snap(Number(v) || 0);
    const now = String(current);
    if (element.getAttribute('aria-valuenow') !== now) element.setAttribute('aria-valuenow', now);
    show();
  };
  const fire = (type) => element.dispatchEvent(new Event(type, { bubbles: true }));

  Object.defineProperties(element, {
    value: { get: () => String(current), set, configurable: true },
    max: {
      get: () => String(top),
      set: (v) => {
        top = Math.max(min, Number(v) || 0);
        element.setAttribute('aria-valuemax', String(top));
        shown = '';
        set(current);
      },
      configurable: true,
    },
    disabled: {
      get: () => disabled,
      set: (v) => {
        disabled = !!v;
        element.setAttribute('aria-disabled', String(disabled));
        element.tabIndex = disabled ? -1 : 0;
      },
      configurable: true,
    },
  });
  element.setAttribute('aria-valuemin', String(min));
  element.max = max;
  element.value = value;

  // Where a pointer at `x` puts the value.
  const at = (x) => {
    const rect = element.getBoundingClientRect();
    return min + ((x - rect.left) / Math.max(rect.width, 1)) * (top - min);
  };
  let holding = null;
  element.addEventListener('pointerdown', (e) => {
    if (disabled || e.button !== 0) return;
    e.preventDefault();
    element.focus();
    element.setPointerCapture(e.pointerId);
    holding = e.pointerId;
    set(at(e.clientX));
    fire('input');
  });
  element.addEventListener('pointermove', (e) => {
    if (holding !== e.pointerId) return;
    const before = current;
    set(at(e.clientX));
    if (current !== before) fire('input');
  });
  const release = (e) => {
    if (holding !== e.pointerId) return;
    holding = null;
    fire('change');
  };
  element.addEventListener('pointerup', release);
  element.addEventListener('pointercancel', release);
  element.addEventListener('lostpointercapture', release);

  element.addEventListener('keydown', (e) => {
    if (disabled || e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey) return;
    const moves = {
      ArrowLeft: -step, ArrowDown: -step, ArrowRight: step, ArrowUp: step,
      PageDown: -step * PAGE_STEPS, PageUp: step * PAGE_STEPS,
    };
    let next;
    if (e.key in moves) next = current + moves[e.key];
    else if (e.key === 'Home') next = min;
    else if (e.key === 'End') next = top;
    else return;
    e.preventDefault();
    e.stopPropagation();
    set(next);
    fire('input');
    fire('change');
  });
  return element;
}

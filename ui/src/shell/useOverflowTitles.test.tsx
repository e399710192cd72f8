import { fireEvent, render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { useOverflowTitles } from './useOverflowTitles';

function Texts() {
  useOverflowTitles();
  return (
    <div>
      <span data-testid="cut" style={{ textOverflow: 'ellipsis' }}>
        <b>Computer overview</b>
      </span>
      <span data-testid="own" title="given" style={{ textOverflow: 'ellipsis' }}>
        Macintosh HD
      </span>
      <span data-testid="plain">Short</span>
    </div>
  );
}

/** Lays `element` out `content` pixels wide in a box `box` wide. */
function layOut(element: HTMLElement, content: number, box: number) {
  Object.defineProperty(element, 'scrollWidth', { configurable: true, value: content });
  Object.defineProperty(element, 'clientWidth', { configurable: true, value: box });
}

describe('useOverflowTitles', () => {
  it('gives a cut text its whole text as title while it is cut, and never touches a given title', () => {
    const { getByTestId } = render(<Texts />);
    const cut = getByTestId('cut');
    const own = getByTestId('own');
    const plain = getByTestId('plain');
    layOut(cut, 140, 96);
    layOut(own, 140, 96);
    layOut(plain, 140, 96);

    fireEvent.mouseOver(cut.firstElementChild as HTMLElement);
    fireEvent.mouseOver(own);
    fireEvent.mouseOver(plain);
    expect(cut.title).toBe('Computer overview');
    expect(own.title).toBe('given');
    // Not cut with an ellipsis: wider content alone (a scrolling box) gets no tooltip.
    expect(plain.hasAttribute('title')).toBe(false);

    layOut(cut, 96, 96);
    fireEvent.mouseOver(cut);
    expect(cut.hasAttribute('title')).toBe(false);
  });
});

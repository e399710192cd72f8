import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { untitledCutTexts } from '../../test/cutTexts';
import { CutText } from './CutText';

describe('CutText', () => {
  it.each([
    ['a whole text', { text: 'Preferences/com.example.editor.plist' }, 'SPAN', 'Preferences/com.example.editor.plist'],
    ['a path shortened in its middle', { as: 'small', text: '~/Library/Preferences/com.example.editor.plist', children: '~/Library…editor.plist' }, 'SMALL', '~/Library…editor.plist'],
    ['a Chinese text', { as: 'strong', text: '每次确认的清理都会记录在这里' }, 'STRONG', '每次确认的清理都会记录在这里'],
  ] as const)('carries the whole of %s as its tooltip', (_name, props, tag, shown) => {
    const { container } = render(<CutText className="plan-item-copy-label" {...props} />);
    const element = container.firstElementChild as HTMLElement;
    expect([element.tagName, element.textContent, element.title, element.className]).toEqual([tag, shown, props.text, 'plan-item-copy-label']);
  });

  it('finds a text the stylesheets cut that has no tooltip, and none that has one', () => {
    const { container } = render(
      <div>
        <div className="plan-item-copy">
          <strong>Preferences/com.example.editor.plist</strong>
          <CutText text="~/Library/Preferences/com.example.editor.plist">~/Library…editor.plist</CutText>
          <small>Preferences · a note that wraps</small>
        </div>
        <span className="history-main">
          <CutText as="strong" text="Deep Clean" />
        </span>
      </div>,
    );
    expect(untitledCutTexts(container)).toEqual(['strong: Preferences/com.example.editor.plist']);
  });
});

// A text the page's styles may cut short with an ellipsis (a narrow window, a
// long name, Chinese or English): it carries its whole text as its tooltip in
// the markup, so a cut never hides a word, whatever the width.
import { createElement, type ReactNode } from 'react';

export interface CutTextProps {
  /** The element drawn; its class in the page's styles cuts it. */
  as?: 'span' | 'strong' | 'small' | 'b' | 'code' | 'div' | 'h2';
  /** The whole text: the tooltip, and what is shown unless `children` says otherwise. */
  text: string;
  className?: string;
  /** What is shown when it is not the whole text (a path already shortened in its middle). */
  children?: ReactNode;
}

export function CutText({ as = 'span', text, className, children }: CutTextProps) {
  return createElement(as, { className, title: text }, children ?? text);
}

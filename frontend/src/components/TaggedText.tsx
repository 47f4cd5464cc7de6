// Draws a catalogue text whose parts are marked <0>..</0>, <1>..</1>, <2>..</2> (and <2/>):
// the screen decides what each numbered part becomes. Tags may nest; one left open ends with
// the text.
import { Fragment, type ReactNode } from 'react';

export interface TagNode {
  tag: number | null;
  selfClosing: boolean;
  children: (TagNode | string)[];
}

export function parseTagged(text: string): TagNode {
  const root: TagNode = { tag: null, selfClosing: false, children: [] };
  const stack: TagNode[] = [root];
  const pattern = /<(\/?)(\d+)(\/?)>/g;
  let last = 0;
  for (let match = pattern.exec(text); match; match = pattern.exec(text)) {
    const top = stack[stack.length - 1]!;
    if (match.index > last) top.children.push(text.slice(last, match.index));
    last = pattern.lastIndex;
    const tag = Number(match[2]);
    if (match[1]) {
      // A closing tag ends the innermost open part with that number.
      const at = stack.map((node) => node.tag).lastIndexOf(tag);
      if (at > 0) stack.length = at;
    } else if (match[3]) {
      top.children.push({ tag, selfClosing: true, children: [] });
    } else {
      const node: TagNode = { tag, selfClosing: false, children: [] };
      top.children.push(node);
      stack.push(node);
    }
  }
  if (last < text.length) stack[stack.length - 1]!.children.push(text.slice(last));
  return root;
}

// `part` gets the part's number, its drawn content, how deep it sits (1 for a part of the
// text itself) and whether it was written <n/>.
export type PartRenderer = (tag: number, content: ReactNode, depth: number, selfClosing: boolean) => ReactNode;

function draw(node: TagNode, part: PartRenderer, depth: number): ReactNode {
  const content = node.children.map((child, index) => (
    <Fragment key={index}>{typeof child === 'string' ? child : draw(child, part, depth + 1)}</Fragment>
  ));
  if (node.tag === null) return content;
  return part(node.tag, content, depth, node.selfClosing);
}

export function TaggedText({ text, part }: { text: string; part: PartRenderer }) {
  return <>{draw(parseTagged(text), part, 0)}</>;
}

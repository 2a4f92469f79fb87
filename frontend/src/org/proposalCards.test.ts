import { beforeEach, describe, expect, it, vi } from 'vitest';
import { proposalInline, renderEditProposalCard, renderOnboardingMessages, renderOrgProposalCard } from './proposalCards';
import type { OrgProposal, StepResult } from './onboardingSession';

let box: HTMLElement;
beforeEach(() => {
  document.body.innerHTML = '<div id="box"></div>';
  box = document.getElementById('box')!;
});

const ORG_LABELS = {
  industryPrefix: 'Industry: ',
  departmentsTitle: 'Departments',
  agentCountLabel: (n: number) => `${n} agents`,
  confirmButton: 'Build it',
  confirmingLabel: 'Working…',
  retryButton: 'Again',
  errorPrefix: 'Failed: ',
};

const dept = (name: string, tempId: string | null, parentTempId: string | null) => ({
  name,
  tempId,
  parentTempId,
  leadPrompt: '',
  agents: [],
});

describe('text', () => {
  it.each([
    ['a **word** in bold', 'a <strong>word</strong> in bold'],
    ['across **two\nlines**', 'across <strong>two\nlines</strong>'],
    ['a lone ** goes', 'a lone  goes'],
    ['<b>"x" & \'y\'</b>', '&lt;b&gt;&quot;x&quot; &amp; &#39;y&#39;&lt;/b&gt;'],
  ])('%j', (input, html) => {
    expect(proposalInline(input)).toBe(html);
  });
});

describe('renderOrgProposalCard', () => {
  it('indents by the parent chain, ignores unknown parents and ends cycles', () => {
    const p: OrgProposal = {
      industry: 'retail',
      departments: [
        dept('Root', 'r', null),
        dept('Mid', 'm', 'r'),
        dept('Leaf', 'l', 'm'),
        dept('Orphan', 'o', 'nobody'),
        dept('X', 'x', 'y'),
        dept('Y', 'y', 'x'),
      ],
    };
    renderOrgProposalCard(
      box,
      p,
      ORG_LABELS,
      async () => ({ ok: true }),
      () => {},
    );
    const rows = Array.from(box.querySelectorAll<HTMLElement>('.ob-dept'));
    expect(rows.map((r) => r.style.paddingLeft)).toEqual(['0px', '16px', '32px', '0px', '16px', '16px']);
    expect(box.querySelector('.ob-proposal-industry')!.textContent).toBe('Industry: retail');
    expect(rows[0].querySelector('.ob-dept-agents')!.textContent).toBe('0 agents');
  });

  it('a failed confirm re-enables the buttons and shows the error; success leaves the card to the view', async () => {
    let settle: (r: StepResult) => void = () => {};
    const onConfirm = vi.fn(() => new Promise<StepResult>((r) => (settle = r)));
    renderOrgProposalCard(box, { industry: '', departments: [] }, ORG_LABELS, onConfirm, () => {});
    const confirm = box.querySelector<HTMLButtonElement>('.ob-btn-confirm')!;
    const retry = box.querySelector<HTMLButtonElement>('.ob-btn-retry')!;
    confirm.click();
    expect([confirm.disabled, retry.disabled, confirm.textContent]).toEqual([true, true, 'Working…']);
    settle({ ok: false });
    await new Promise((r) => setTimeout(r, 0));
    const error = box.querySelector<HTMLElement>('.ob-proposal-error')!;
    expect([confirm.disabled, retry.disabled, confirm.textContent, error.hidden, error.textContent]).toEqual([
      false,
      false,
      'Build it',
      false,
      'Failed: ',
    ]);
  });
});

describe('renderEditProposalCard', () => {
  it('shows renames with the new name, moves and renames without one by the name only, and marks deletions', () => {
    const onCancel = vi.fn();
    renderEditProposalCard(
      box,
      {
        edits: [
          { op: 'rename', deptId: 'a', deptName: 'Sales', newName: 'Revenue' },
          { op: 'rename', deptId: 'b', deptName: 'Ops' },
          { op: 'move', deptId: 'c', deptName: 'HR', newParentId: 'a' },
          { op: 'delete', deptId: 'd', deptName: '<Lab>' },
        ],
      },
      {
        title: 'Changes',
        opLabel: (op) => op.toUpperCase(),
        applyButton: 'Apply',
        applyingLabel: '…',
        cancelButton: 'Cancel',
        errorPrefix: '',
      },
      async () => ({ ok: true }),
      onCancel,
    );
    const rows = Array.from(box.querySelectorAll('.ob-edit-row'));
    expect(rows.map((r) => r.querySelector('.ob-edit-name')!.textContent)).toEqual(['Sales → Revenue', 'Ops', 'HR', '<Lab>']);
    expect(rows[3].className).toBe('ob-edit-row ob-edit-delete delete');
    box.querySelector<HTMLButtonElement>('.ob-btn-retry')!.click();
    expect(onCancel).toHaveBeenCalledOnce();
  });
});

describe('a confirmation under way', () => {
  const EDIT_LABELS = {
    title: 'Changes',
    opLabel: (op: string) => op,
    applyButton: 'Apply',
    applyingLabel: 'Applying…',
    cancelButton: 'Cancel',
    errorPrefix: 'Failed: ',
  };
  const cards = [
    [
      'proposed organisation',
      (p: object, cb: () => Promise<StepResult>) => renderOrgProposalCard(box, p as OrgProposal, ORG_LABELS, cb, () => {}),
      'Working…',
      'Build it',
    ],
    [
      'proposed edits',
      (p: object, cb: () => Promise<StepResult>) => renderEditProposalCard(box, p as { edits: [] }, EDIT_LABELS, cb, () => {}),
      'Applying…',
      'Apply',
    ],
  ] as const;

  it.each(cards)('the %s card stays waiting across a redraw, on the same button, and sends once', async (_n, draw, waiting, label) => {
    let settle: (r: StepResult) => void = () => {};
    const onConfirm = vi.fn(() => new Promise<StepResult>((r) => (settle = r)));
    const proposal = { industry: '', departments: [], edits: [] };
    draw(proposal, onConfirm);
    const confirm = box.querySelector<HTMLButtonElement>('.ob-btn-confirm')!;
    confirm.focus();
    confirm.click();
    draw(proposal, onConfirm);
    expect([box.querySelector('.ob-btn-confirm') === confirm, document.activeElement === confirm]).toEqual([true, true]);
    expect([confirm.disabled, confirm.textContent]).toEqual([true, waiting]);
    confirm.disabled = false; // even a click that gets through is not a second send
    confirm.click();
    expect(onConfirm).toHaveBeenCalledOnce();
    // Another proposal drawn in its place is not the one under way: its
    // button sends it, once; the first one's failure leaves its card as it is.
    const sendOther = vi.fn(() => new Promise<StepResult>(() => {}));
    draw({ industry: '', departments: [], edits: [] }, sendOther);
    expect(confirm.disabled).toBe(false);
    confirm.click();
    expect([onConfirm.mock.calls.length, sendOther.mock.calls.length]).toEqual([1, 1]);
    settle({ ok: false, error: 'quota' });
    await new Promise((r) => setTimeout(r, 0));
    const error = box.querySelector<HTMLElement>('.ob-proposal-error')!;
    expect([confirm.disabled, confirm.textContent, error.hidden]).toEqual([true, waiting, true]);
    // The first one again, no longer under way; a failure shows on its card.
    draw(proposal, onConfirm);
    expect([confirm.disabled, confirm.textContent]).toEqual([false, label]);
    confirm.click();
    expect(onConfirm).toHaveBeenCalledTimes(2);
    settle({ ok: false, error: 'quota' });
    await new Promise((r) => setTimeout(r, 0));
    expect([confirm.disabled, confirm.textContent, box.querySelector('.ob-proposal-error')!.textContent]).toEqual([
      false,
      label,
      'Failed: quota',
    ]);
  });
});

describe('renderOnboardingMessages', () => {
  function scrollable(scrollHeight: number, clientHeight: number, scrollTop: number): void {
    Object.defineProperty(box, 'scrollHeight', { value: scrollHeight, configurable: true });
    Object.defineProperty(box, 'clientHeight', { value: clientHeight, configurable: true });
    box.scrollTop = scrollTop;
  }

  it.each([
    ['23 px from the bottom is scrolled down', 277, 1000],
    ['24 px up stays in place', 276, 276],
  ])('%s', (_n, top, after) => {
    scrollable(1000, 700, top);
    renderOnboardingMessages(box, [{ role: 'assistant', text: 'hi' }], false);
    expect(box.scrollTop).toBe(after);
  });

  it('puts the media row before the text of a user message and adds the typing dots', () => {
    renderOnboardingMessages(
      box,
      [
        {
          role: 'user',
          text: 'see **these**',
          images: [
            { src: 'blob:1', name: 'a.png', mediaType: 'image/png', size: 3 },
            { src: 'blob:2', name: 'b.png', mediaType: 'image/png', size: 4, key: 'k2' },
          ],
          docs: [{ name: 'plan.pdf', mediaType: 'application/pdf', size: 9, key: 'k3' }],
        },
      ],
      true,
    );
    const msg = box.querySelector('.ob-msg.ob-msg-user')!;
    expect(msg.firstElementChild!.className).toBe('ob-msg-media');
    expect(Array.from(msg.querySelectorAll('[data-viewer="1"]')).map((e) => (e as HTMLElement).dataset.key ?? '')).toEqual([
      '',
      'k2',
      'k3',
    ]);
    expect(msg.querySelector('strong')!.textContent).toBe('these');
    expect(box.querySelectorAll('.ob-typing span')).toHaveLength(3);
  });
});

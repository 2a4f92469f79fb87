// Replies of the agent as system desktop notifications while the window has
// no focus. A click brings the window forward on that conversation. One
// notification per conversation: a newer one takes the older one's place.
//
//   showDesktopNotification(conversationId, page.wsName, text);

import { bringWindowToFront } from '../../core/host';
import { openConversation } from '../../conversations/chatView';

export const DESKTOP_TEXT_LIMIT = 140;

export function showDesktopNotification(conversationId: string, title: string, text: string): void {
  try {
    if (typeof Notification === 'undefined' || Notification.permission !== 'granted' || document.hasFocus()) return;
    const n = new Notification(title, { body: text.slice(0, DESKTOP_TEXT_LIMIT), tag: conversationId });
    n.onclick = () => {
      bringWindowToFront();
      openConversation(conversationId);
      n.close();
    };
  } catch {
    /* the web view refused the notification */
  }
}

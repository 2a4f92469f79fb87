// The shape of one language of the connector screens' texts. Texts with
// {name} places are filled by fillText; askPrompt adds its example only when
// there is one; waitActing is the list of phrases cycled while waiting.

export interface ActivationTexts {
  noBindingTitle: string;
  noBindingBody: string;
  noBindingCta: string;
  offlineTitle: string;
  offlineBody: string;
  outdatedTitle: string;
  outdatedBody: string;
  devicePicker: string;
  devicePickerPh: string;
  safetyTitle: string;
  safetyBody: string;
  safetyConfirm: string;
  safetyProceed: string;
  mismatchTitle: string;
  mismatchBody: string;
  sessionStarting: string;
  sealing: string;
  delivering: string;
  testPass: string;
  testFail: string;
  errExpired: string;
  errReplay: string;
  errDecrypt: string;
  errTimeout: string;
  errVerify: string;
  errSession: string;
  discoverScanning: string;
  discoverFound: string;
  discoverNone: string;
  chooseTitle: string;
  chooseDb: string;
  chooseCompany: string;
  chooseApply: string;
  assistantTitle: string;
  assistantPwdHonest: string;
  assistantAskAdmin: string;
  assistantHelpLink: string;
  assistantSaHint: string;
  helperTitle: string;
  askPrompt: (label: string, example?: string) => string;
  askSecretPrompt: string;
  askQuestionHint: string;
  askDoneConnect: string;
  valuesRow: string;
  askFieldsBubble: string;
  askCredsBubble: string;
  delegateInline: string;
  setupSearching: string;
  waitActing: string[];
  setupChatPlaceholder: string;
  setupChatError: string;
  attachAria: string;
  attachFailed: string;
  findOnSite: string;
  credHelpLink: string;
  autoDetected: string;
  autoDetectedNote: string;
  statusChecking: string;
  cancel: string;
  /** A failed activation's way back to the form, with the values kept. */
  retry: string;
  delegateAction: string;
  delegatePickTitle: string;
  delegatePickBody: string;
  delegateNoMembers: string;
  delegateSent: string;
  delegateFail: string;
  delegateInboxTitle: string;
  delegateInboxDesc: string;
  delegateFrom: string;
  delegateComplete: string;
}

export interface ActivationStatusTexts {
  blockedByBrowser: string;
  preparing: string;
  required: string;
  cantConnect: string;
  connectFail: string;
  connected: string;
  deactivateFail: string;
}

export interface ConnectorLanguage {
  dialog: ActivationTexts;
  status: ActivationStatusTexts;
}

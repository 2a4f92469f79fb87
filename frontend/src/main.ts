// Entry of the page. Later modules wire themselves to the page state here.
import './styles/main.css';
import { applyFontScale } from './core/fontScale';
import { applyLanguage, initialLanguage } from './core/i18n';
import { startPage } from './shell/wiring';

applyLanguage(initialLanguage());
applyFontScale();
startPage();

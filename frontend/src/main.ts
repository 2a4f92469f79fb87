// Entry of the page. Later modules wire themselves to the page state here.
import './styles/main.css';

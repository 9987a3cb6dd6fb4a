import { formatPrice } from './format.js';

function refresh(total) {
  const el = document.getElementById('cart');
  el.textContent = formatPrice(total);
}

document.querySelector('#checkout').addEventListener('click', () => refresh(0));
